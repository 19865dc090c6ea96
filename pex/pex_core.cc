// pex_core.cc - the platform-independent core of the process-execution
// library: contexts, stages, reaping and release.
//
// This file makes no operating-system call of its own. Every action on
// descriptors and processes goes through the context's pex_backend_ops
// table; besides that it uses only the C library's fclose and remove, the
// C library's mkstemps (for unique names under temp_base), and support/.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pex/pex.h"
#include "pex/pex_internal.h"
#include "support/support.h"

namespace {

constexpr const char kTemplateTail[] = "XXXXXX";
constexpr std::size_t kTemplateTailLength = sizeof kTemplateTail - 1;
static_assert(kTemplateTailLength == 6, "mkstemps wants exactly six X");

// The binary and append arguments of the operations are 0 or 1.
constexpr int flag_bit(int flags, int bit) noexcept {
  return (flags & bit) != 0 ? 1 : 0;
}

// True when `text` ends in the six X that mkstemps replaces.
bool ends_in_template(const char *text) noexcept {
  const std::size_t length = std::strlen(text);
  return length >= kTemplateTailLength &&
         std::strcmp(text + length - kTemplateTailLength, kTemplateTail) == 0;
}

// The descriptors one run hands to its child. Until exec_child succeeds,
// the run owns every one of them that is not the caller's own 0, 1 or 2;
// release() gives back what a failed run opened or inherited.
struct StageFds {
  int in = 0;
  int out = -1;
  int err = -1;

  void close_input(pex_context *obj) noexcept {
    if (in != 0) {
      obj->ops->close(obj, in);
      // A pipe read end still named as the next stage's input is gone now;
      // forget it so that neither a later run nor pex_free uses the number.
      if (obj->pending_input_fd == in) obj->pending_input_fd = -1;
    }
  }

  void release(pex_context *obj) noexcept {
    close_input(obj);
    if (out != 1 && out >= 0) obj->ops->close(obj, out);
    if (err != 2 && err >= 0) obj->ops->close(obj, err);
  }
};

// Appends `name` (owned from now on) to the files that pex_free deletes.
void remember_temp(pex_context *obj, char *name) noexcept {
  obj->temp_names = static_cast<char **>(xrealloc(
      obj->temp_names, sizeof(char *) * (std::size_t(obj->temp_count) + 1)));
  obj->temp_names[obj->temp_count++] = name;
}

// Makes room for one more child in child_pids, status_words and (under
// PEX_TIMES) cpu_times, with the new status and times zeroed. Called
// before the child is started: once a child exists nothing may fail, or
// the caller would be told of a failure while the program runs on,
// unrecorded and never waited for. So neither recording the child nor
// reaping it allocates.
void reserve_child_slot(pex_context *obj) noexcept {
  const std::size_t slots = std::size_t(obj->child_count) + 1;
  obj->child_pids =
      static_cast<int *>(xrealloc(obj->child_pids, sizeof(int) * slots));
  obj->status_words =
      static_cast<int *>(xrealloc(obj->status_words, sizeof(int) * slots));
  obj->status_words[slots - 1] = 0;
  if ((obj->init_flags & PEX_TIMES) != 0) {
    obj->cpu_times = static_cast<pex_cpu_time *>(
        xrealloc(obj->cpu_times, sizeof(pex_cpu_time) * slots));
    obj->cpu_times[slots - 1] = {};
  }
}

}  // namespace

extern "C" {

pex_context *pex_init_common(int flags, const char *program_name,
                             const char *temp_base,
                             const pex_backend_ops *ops) KILN_PEX_NOEXCEPT {
  auto *obj = static_cast<pex_context *>(xmalloc(sizeof(pex_context)));
  obj->init_flags = flags;
  obj->program_name = program_name;
  obj->temp_base = temp_base;
  obj->pending_input_fd = 0;
  obj->pending_input_name = nullptr;
  obj->pending_input_name_owned = 0;
  obj->error_pipe_fd = -1;
  obj->child_count = 0;
  obj->child_pids = nullptr;
  obj->status_words = nullptr;
  obj->cpu_times = nullptr;
  obj->reaped_count = 0;
  obj->input_stream = nullptr;
  obj->output_stream = nullptr;
  obj->error_stream = nullptr;
  obj->temp_count = 0;
  obj->temp_names = nullptr;
  obj->ops = ops;
  obj->backend_data = nullptr;
  return obj;
}

char *temp_file(pex_context *obj, int flags, const char *name)
    KILN_PEX_NOEXCEPT {
  if (name != nullptr) {
    // The interface hands the caller's own text back; callers tell it from
    // a new name by comparing pointers and never free or change it.
    if ((flags & PEX_NAME_SUFFIX) == 0) return const_cast<char *>(name);
    if (obj->temp_base == nullptr) return make_temp_file(name);
    return concat(obj->temp_base, name, nullptr);
  }
  if (obj->temp_base == nullptr) return make_temp_file(nullptr);

  char *templ = ends_in_template(obj->temp_base)
                    ? xstrdup(obj->temp_base)
                    : concat(obj->temp_base, kTemplateTail, nullptr);
  const int fd = mkstemps(templ, 0);
  if (fd < 0) {
    const int saved = errno;  // pex_input_file reports this errno
    std::free(templ);
    errno = saved;
    return nullptr;
  }
  obj->ops->close(obj, fd);
  return templ;
}

const char *pex_run_in_environment(pex_context *obj, int flags,
                                   const char *executable, char *const *argv,
                                   char *const *env, const char *outname,
                                   const char *errname,
                                   int *err) KILN_PEX_NOEXCEPT {
  const char *msg = nullptr;
  StageFds fds;

  // 1. The stream from pex_input_file must be flushed before the child
  // reads its file.
  if (obj->input_stream != nullptr) {
    FILE *stream = obj->input_stream;
    obj->input_stream = nullptr;
    if (std::fclose(stream) != 0) {
      *err = errno;
      return "closing pipeline input file";
    }
  }

  // 2. Input.
  if (obj->pending_input_name != nullptr) {
    // The stage that writes the file must have ended before it is read.
    if (!pex_get_status_and_time(obj, 0, &msg, err)) return msg;
    fds.in = obj->ops->open_read(obj, obj->pending_input_name,
                                 flag_bit(flags, PEX_BINARY_IN));
    if (fds.in < 0) {
      *err = errno;
      return "open temporary file";
    }
    if (obj->pending_input_name_owned) {
      std::free(obj->pending_input_name);
      obj->pending_input_name_owned = 0;
    }
    obj->pending_input_name = nullptr;
  } else {
    fds.in = obj->pending_input_fd;
    if (fds.in < 0) {
      *err = 0;
      return "pipeline already complete";
    }
  }

  // 3. Output.
  const char *out_name = outname;
  char *out_name_made = nullptr;  // allocated here for a final stage
  if ((flags & PEX_FINAL) != 0) {
    if (outname == nullptr) {
      fds.out = 1;
    } else if ((flags & PEX_NAME_SUFFIX) != 0) {
      // Without a temp_base the suffix is the whole name.
      const char *base = obj->temp_base != nullptr ? obj->temp_base : "";
      out_name_made = concat(base, outname, nullptr);
      out_name = out_name_made;
    }
    obj->pending_input_fd = -1;
  } else if ((obj->init_flags & PEX_PIPES) == 0) {
    char *name = temp_file(obj, flags, outname);
    if (name == nullptr) {
      *err = 0;
      fds.close_input(obj);
      return "could not create temporary file";
    }
    const bool made = name != outname;
    if ((obj->init_flags & PEX_KEEP_TEMPS) == 0) {
      char *listed = made ? name : xstrdup(name);
      remember_temp(obj, listed);
      obj->pending_input_name = listed;
      obj->pending_input_name_owned = 0;
    } else {
      obj->pending_input_name = name;
      obj->pending_input_name_owned = made ? 1 : 0;
    }
    out_name = obj->pending_input_name;
  } else {
    int pipe_fds[2];
    if (obj->ops->pipe(obj, pipe_fds, flag_bit(flags, PEX_BINARY_OUT)) < 0) {
      *err = errno;
      fds.close_input(obj);
      return "pipe";
    }
    fds.out = pipe_fds[1];
    obj->pending_input_fd = pipe_fds[0];
  }

  if (fds.out < 0) {
    fds.out = obj->ops->open_write(obj, out_name,
                                   flag_bit(flags, PEX_BINARY_OUT),
                                   flag_bit(flags, PEX_APPEND_OUT));
    if (fds.out < 0) {
      *err = errno;
      fds.close_input(obj);
      std::free(out_name_made);
      return "open temporary output file";
    }
  }
  std::free(out_name_made);
  out_name_made = nullptr;

  // 4. Error output.
  if (errname != nullptr && (flags & PEX_STDERR_TO_PIPE) != 0) {
    *err = 0;
    msg = "both ERRNAME and PEX_STDERR_TO_PIPE specified.";
  } else if (obj->error_pipe_fd != -1) {
    *err = 0;
    msg = "PEX_STDERR_TO_PIPE used in the middle of pipeline";
  } else if (errname != nullptr) {
    fds.err = obj->ops->open_write(obj, errname,
                                   flag_bit(flags, PEX_BINARY_ERR),
                                   flag_bit(flags, PEX_APPEND_ERR));
    if (fds.err < 0) {
      *err = errno;
      msg = "open error file";
    }
  } else if ((flags & PEX_STDERR_TO_PIPE) != 0) {
    int pipe_fds[2];
    if (obj->ops->pipe(obj, pipe_fds, flag_bit(flags, PEX_BINARY_ERR)) < 0) {
      *err = errno;
      msg = "pipe";
    } else {
      fds.err = pipe_fds[1];
      obj->error_pipe_fd = pipe_fds[0];
    }
  } else {
    fds.err = 2;
  }
  if (msg != nullptr) {
    fds.release(obj);
    return msg;
  }

  // 5. Start the child. Under pipes it must not keep the read end meant
  // for the next stage, or that stage would never see end of input.
  reserve_child_slot(obj);
  const int close_in_child =
      (obj->init_flags & PEX_PIPES) != 0 ? obj->pending_input_fd : -1;
  const int pid = obj->ops->exec_child(obj, flags, executable, argv, env,
                                       fds.in, fds.out, fds.err,
                                       close_in_child, &msg, err);
  if (pid < 0) {
    fds.release(obj);
    return msg;
  }

  // 6. exec_child has closed the three descriptors in this process; the
  // slot for the child was reserved before it started.
  obj->child_pids[obj->child_count++] = pid;
  return nullptr;
}

const char *pex_run(pex_context *obj, int flags, const char *executable,
                    char *const *argv, const char *outname,
                    const char *errname, int *err) KILN_PEX_NOEXCEPT {
  return pex_run_in_environment(obj, flags, executable, argv, nullptr,
                                outname, errname, err);
}

int pex_get_status_and_time(pex_context *obj, int closing, const char **msg,
                            int *err) KILN_PEX_NOEXCEPT {
  // status_words and cpu_times already hold a zeroed entry for every
  // child (reserve_child_slot), so reaping allocates nothing. A child whose
  // wait fails gets a word that no wait yields and that decodes as no
  // result at all, never as "exited with 0".
  const bool timed = (obj->init_flags & PEX_TIMES) != 0;
  int ok = 1;
  for (int i = obj->reaped_count; i < obj->child_count; ++i) {
    pex_cpu_time *time = timed ? &obj->cpu_times[i] : nullptr;
    if (obj->ops->wait(obj, obj->child_pids[i], &obj->status_words[i], time,
                       closing, msg, err) < 0) {
      obj->status_words[i] = PEX_WAIT_FAILED_WORD;
      ok = 0;
    }
  }
  obj->reaped_count = obj->child_count;
  return ok;
}

int pex_get_status(pex_context *obj, int count, int *statuses)
    KILN_PEX_NOEXCEPT {
  if (obj->reaped_count < obj->child_count) {
    const char *msg;
    int err;
    if (!pex_get_status_and_time(obj, 0, &msg, &err)) return 0;
  }
  // A failed wait is not forgotten: the words would mislead.
  if (pex_some_wait_failed(obj)) return 0;
  int i = 0;
  for (; i < count && i < obj->child_count; ++i)
    statuses[i] = obj->status_words[i];
  for (; i < count; ++i) statuses[i] = 0;
  return 1;
}

void pex_free(pex_context *obj) KILN_PEX_NOEXCEPT {
  if (obj->pending_input_fd > 0) obj->ops->close(obj, obj->pending_input_fd);
  if (obj->error_pipe_fd > 0) obj->ops->close(obj, obj->error_pipe_fd);

  // An input file that no run consumed: close the stream, keep the file.
  if (obj->input_stream != nullptr) std::fclose(obj->input_stream);
  if (obj->output_stream != nullptr) std::fclose(obj->output_stream);
  if (obj->error_stream != nullptr) std::fclose(obj->error_stream);

  // Reap every child still unreaped, so that none outlives the context.
  // Nobody has collected the status of such a child, and nobody can any
  // more: each is asked to end (closing 1) and no CPU times are recorded.
  // That holds for every unreaped child alike, also for those started
  // after a temporary-file stage reaped its predecessors. The streams are
  // closed above first: a last stage blocked writing into a full pipe
  // that nobody reads ends then instead of holding up the wait.
  if (obj->reaped_count < obj->child_count) {
    const char *msg;
    int err;
    obj->init_flags &= ~PEX_TIMES;
    (void)pex_get_status_and_time(obj, 1, &msg, &err);
  }

  if (obj->pending_input_name_owned) std::free(obj->pending_input_name);
  std::free(obj->child_pids);
  std::free(obj->status_words);
  std::free(obj->cpu_times);

  for (int i = 0; i < obj->temp_count; ++i) {
    (void)std::remove(obj->temp_names[i]);
    std::free(obj->temp_names[i]);
  }
  std::free(obj->temp_names);

  if (obj->ops->cleanup != nullptr) obj->ops->cleanup(obj);
  std::free(obj);
}

}  // extern "C"
