// pex_streams.cc - feeding the first stage of a pipeline, reading the last
// stage's output and error, and the children's CPU times.
//
// Like the core, this file makes no process or pipe call of its own: it
// goes through the context's pex_backend_ops table. The files of
// pex_input_file and of pex_read_output are opened with the C library's
// fopen, close-on-exec and at descriptor 3 or above (open_stream), like
// every descriptor the backend makes.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "pex/pex.h"
#include "pex/pex_internal.h"

namespace {

constexpr int binary_bit(int binary) noexcept { return binary != 0 ? 1 : 0; }

// True when nothing has been chosen yet for the first stage's input.
bool input_is_fresh(const pex_context *obj) noexcept {
  return obj->child_count == 0 && obj->pending_input_fd <= 0 &&
         obj->pending_input_name == nullptr;
}

// Reaps every child not yet reaped; on failure errno is the wait's code.
bool reap_all(pex_context *obj) noexcept {
  if (obj->reaped_count >= obj->child_count) return true;
  const char *msg;
  int err;
  if (kiln::pex_get_status_and_time(obj, 0, &msg, &err)) return true;
  errno = err;
  return false;
}

// A stream on the file `name`, for writing (created or truncated) or for
// reading, opened close-on-exec and at descriptor 3 or above. A stream the
// caller holds must not reach children: an inherited copy of the input
// file lets an unrelated program write into it. Nor may it take 0, 1 or 2
// when the caller runs with one of those closed: every child started
// meanwhile would get the file as that standard descriptor, close-on-exec
// or not. Null with errno set on failure.
FILE *open_stream(const char *name, bool writing, bool binary) noexcept {
  // "e": O_CLOEXEC from the start.
  const char *open_mode = writing ? (binary ? "wbe" : "we")
                                  : (binary ? "rbe" : "re");
  FILE *stream = std::fopen(name, open_mode);
  if (stream == nullptr) return nullptr;
  const int fd = fileno(stream);
  if (fd > 2) return stream;
  // A copy above 2 takes over; closing the original leaves the caller's
  // standard slot closed, as it was.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  std::fclose(stream);
  if (moved < 0) {
    errno = EMFILE;  // no free descriptor above 2 (fcntl says EINVAL when
                     // the limit itself is 3 or below)
    return nullptr;
  }
  FILE *above = fdopen(moved, writing ? (binary ? "wb" : "w")
                                      : (binary ? "rb" : "r"));
  if (above == nullptr) {
    const int saved = errno;
    close(moved);
    errno = saved;
  }
  return above;
}

// fdopenr on a descriptor the context gives up; a descriptor that no
// stream took is closed so that it cannot leak.
FILE *take_for_reading(pex_context *obj, int fd, int binary) noexcept {
  FILE *stream = obj->ops->fdopenr(obj, fd, binary);
  if (stream == nullptr) {
    const int saved = errno;
    obj->ops->close(obj, fd);
    errno = saved;
  }
  return stream;
}

}  // namespace

extern "C" {

FILE *pex_input_file(pex_context *obj, int flags,
                     const char *name) KILN_PEX_NOEXCEPT {
  if (!input_is_fresh(obj)) {
    errno = EINVAL;
    return nullptr;
  }
  char *file = kiln::temp_file(obj, flags, name);
  if (file == nullptr) return nullptr;

  FILE *stream = open_stream(file, true, (flags & PEX_BINARY_OUT) != 0);
  if (stream == nullptr) {
    const int saved = errno;
    if (file != name) std::free(file);
    errno = saved;
    return nullptr;
  }
  obj->input_stream = stream;
  obj->pending_input_name = file;
  obj->pending_input_name_owned = file != name ? 1 : 0;
  return stream;
}

FILE *pex_input_pipe(pex_context *obj, int binary) KILN_PEX_NOEXCEPT {
  if (!input_is_fresh(obj) || (obj->init_flags & PEX_PIPES) == 0) {
    errno = EINVAL;
    return nullptr;
  }
  int fds[2];
  if (obj->ops->pipe(obj, fds, binary_bit(binary)) < 0) return nullptr;

  FILE *stream = obj->ops->fdopenw(obj, fds[1], binary_bit(binary));
  if (stream == nullptr) {
    const int saved = errno;
    obj->ops->close(obj, fds[0]);
    obj->ops->close(obj, fds[1]);
    errno = saved;
    return nullptr;
  }
  obj->pending_input_fd = fds[0];
  return stream;
}

FILE *pex_read_output(pex_context *obj, int binary) KILN_PEX_NOEXCEPT {
  if (obj->pending_input_name != nullptr) {
    // The file is complete only once every stage has ended.
    if (!reap_all(obj)) return nullptr;
    FILE *stream = open_stream(obj->pending_input_name, false, binary != 0);
    const int saved = errno;
    obj->output_stream = stream;
    if (obj->pending_input_name_owned) {
      std::free(obj->pending_input_name);
      obj->pending_input_name_owned = 0;
    }
    obj->pending_input_name = nullptr;
    // Reading the last stage's output completes the pipeline, as it does
    // with pipes: a further run would read the caller's standard input
    // (the pending descriptor is still 0) and a further pex_read_output
    // would replace, and leak, this stream.
    obj->pending_input_fd = -1;
    errno = saved;
    return stream;
  }
  if (obj->pending_input_fd > 0) {
    const int fd = obj->pending_input_fd;
    obj->pending_input_fd = -1;
    obj->output_stream = take_for_reading(obj, fd, binary);
    return obj->output_stream;
  }
  return nullptr;
}

FILE *pex_read_err(pex_context *obj, int binary) KILN_PEX_NOEXCEPT {
  if (obj->error_pipe_fd > 0) {
    const int fd = obj->error_pipe_fd;
    obj->error_pipe_fd = -1;
    obj->error_stream = take_for_reading(obj, fd, binary);
    return obj->error_stream;
  }
  return nullptr;
}

int pex_get_times(pex_context *obj, int count,
                  pex_cpu_time *times) KILN_PEX_NOEXCEPT {
  const int saved = errno;  // a failed reap here leaves errno untouched
  // A wait that failed, now or earlier, leaves a record without times.
  if (!reap_all(obj) || kiln::pex_some_wait_failed(obj)) {
    errno = saved;
    return 0;
  }
  // Times exist only under PEX_TIMES and once a child has been reaped.
  if ((obj->init_flags & PEX_TIMES) == 0 || obj->reaped_count == 0) return 0;
  int i = 0;
  for (; i < count && i < obj->child_count; ++i) times[i] = obj->cpu_times[i];
  for (; i < count; ++i) times[i] = pex_cpu_time{};
  return 1;
}

}  // extern "C"
