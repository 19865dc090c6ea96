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

// One run of pex_run_in_environment, step by step. The shared state and
// its owners:
//  - in_, out_ and err_fd_, the descriptors the child will get, belong to
//    the run until exec_child succeeds (then exec_child has closed them in
//    this process); the caller's own 0, 1 and 2 among them are never
//    closed, and -1 means not chosen yet;
//  - what a step records in the context (pending input name or pipe read
//    end, error pipe, temporary names) belongs to the context from then
//    on, and stays there when a later step fails, for a retry and for
//    pex_free.
// Each step returns null to go on, or the run's message with *err set,
// after giving back what the run holds: only the input during the output
// step, all three descriptors after it.
class Stage {
 public:
  Stage(pex_context *obj, int flags, int *err) noexcept
      : obj_(obj), flags_(flags), err_(err) {}

  // The stream from pex_input_file must be flushed before the child reads
  // its file; it is forgotten whether or not the close succeeds.
  const char *close_input_stream() noexcept {
    if (obj_->input_stream == nullptr) return nullptr;
    FILE *stream = obj_->input_stream;
    obj_->input_stream = nullptr;
    if (std::fclose(stream) != 0)
      return fail(errno, "closing pipeline input file");
    return nullptr;
  }

  // The stage's input: the pending file, once the stage writing it has
  // ended, else the pending descriptor.
  const char *take_input() noexcept {
    if (obj_->pending_input_name == nullptr) {
      in_ = obj_->pending_input_fd;
      if (in_ < 0) return fail(0, "pipeline already complete");
      return nullptr;
    }
    const char *msg = nullptr;
    if (!kiln::pex_get_status_and_time(obj_, 0, &msg, err_)) return msg;
    in_ = obj_->ops->open_read(obj_, obj_->pending_input_name,
                               flag_bit(flags_, PEX_BINARY_IN));
    if (in_ < 0) return fail(errno, "open temporary file");
    if (obj_->pending_input_name_owned) {
      std::free(obj_->pending_input_name);
      obj_->pending_input_name_owned = 0;
    }
    obj_->pending_input_name = nullptr;
    return nullptr;
  }

  // The stage's output: the caller's file or standard output for a final
  // stage, else a temporary file or a pipe for the next stage.
  const char *open_output(const char *outname) noexcept {
    if ((flags_ & PEX_FINAL) != 0) return open_final_output(outname);
    if ((obj_->init_flags & PEX_PIPES) == 0)
      return open_temporary_output(outname);
    return open_pipe_output();
  }

  // The stage's error stream, tested in this order: contradicting
  // requests, an error pipe already taken by an earlier stage, the
  // caller's file, a new pipe, standard error.
  const char *open_error(const char *errname) noexcept {
    const char *msg = choose_error(errname);
    if (msg != nullptr) release();
    return msg;
  }

  // Starts the child; the room to record it is made first, since nothing
  // may fail once it runs. Under pipes the child must not keep the read
  // end meant for the next stage, or that stage would never see the end
  // of its input.
  const char *start_child(const char *executable, char *const *argv,
                          char *const *env, int *pid) noexcept {
    reserve_child_slot(obj_);
    const int close_in_child =
        (obj_->init_flags & PEX_PIPES) != 0 ? obj_->pending_input_fd : -1;
    const char *msg = nullptr;
    *pid = obj_->ops->exec_child(obj_, flags_, executable, argv, env, in_,
                                 out_, err_fd_, close_in_child, &msg, err_);
    if (*pid < 0) {
      release();
      return msg;
    }
    return nullptr;
  }

  // Records the started child in the slot reserved for it.
  void record_child(int pid) noexcept {
    obj_->child_pids[obj_->child_count++] = pid;
  }

 private:
  const char *fail(int code, const char *msg) noexcept {
    *err_ = code;
    return msg;
  }

  const char *open_final_output(const char *outname) noexcept {
    obj_->pending_input_fd = -1;
    if (outname == nullptr) {
      out_ = 1;
      return nullptr;
    }
    if ((flags_ & PEX_NAME_SUFFIX) == 0) return open_output_file(outname);
    // Without a temp_base the suffix is the whole name.
    const char *base = obj_->temp_base != nullptr ? obj_->temp_base : "";
    char *name = concat(base, outname, nullptr);
    const char *msg = open_output_file(name);
    std::free(name);
    return msg;
  }

  // The file is handed on as the next stage's pending input, and listed
  // for deletion unless temporary files are kept.
  const char *open_temporary_output(const char *outname) noexcept {
    char *name = kiln::temp_file(obj_, flags_, outname);
    if (name == nullptr) {
      close_input();
      return fail(0, "could not create temporary file");
    }
    const bool made = name != outname;
    if ((obj_->init_flags & PEX_KEEP_TEMPS) == 0) {
      char *listed = made ? name : xstrdup(name);
      remember_temp(obj_, listed);
      obj_->pending_input_name = listed;
      obj_->pending_input_name_owned = 0;
    } else {
      obj_->pending_input_name = name;
      obj_->pending_input_name_owned = made ? 1 : 0;
    }
    return open_output_file(obj_->pending_input_name);
  }

  const char *open_pipe_output() noexcept {
    int ends[2];
    if (obj_->ops->pipe(obj_, ends, flag_bit(flags_, PEX_BINARY_OUT)) < 0) {
      const int code = errno;
      close_input();
      return fail(code, "pipe");
    }
    out_ = ends[1];
    obj_->pending_input_fd = ends[0];
    return nullptr;
  }

  const char *open_output_file(const char *name) noexcept {
    out_ = obj_->ops->open_write(obj_, name, flag_bit(flags_, PEX_BINARY_OUT),
                                 flag_bit(flags_, PEX_APPEND_OUT));
    if (out_ < 0) {
      const int code = errno;
      close_input();
      return fail(code, "open temporary output file");
    }
    return nullptr;
  }

  const char *choose_error(const char *errname) noexcept {
    if (errname != nullptr && (flags_ & PEX_STDERR_TO_PIPE) != 0)
      return fail(0, "both ERRNAME and PEX_STDERR_TO_PIPE specified.");
    if (obj_->error_pipe_fd != -1)
      return fail(0, "PEX_STDERR_TO_PIPE used in the middle of pipeline");
    if (errname != nullptr) {
      err_fd_ = obj_->ops->open_write(obj_, errname,
                                      flag_bit(flags_, PEX_BINARY_ERR),
                                      flag_bit(flags_, PEX_APPEND_ERR));
      if (err_fd_ < 0) return fail(errno, "open error file");
      return nullptr;
    }
    if ((flags_ & PEX_STDERR_TO_PIPE) != 0) {
      int ends[2];
      if (obj_->ops->pipe(obj_, ends, flag_bit(flags_, PEX_BINARY_ERR)) < 0)
        return fail(errno, "pipe");
      err_fd_ = ends[1];
      obj_->error_pipe_fd = ends[0];
      return nullptr;
    }
    err_fd_ = 2;
    return nullptr;
  }

  void close_input() noexcept {
    if (in_ == 0) return;
    obj_->ops->close(obj_, in_);
    // A pipe read end still named as the next stage's input is gone now;
    // forget it so that neither a later run nor pex_free uses the number.
    if (obj_->pending_input_fd == in_) obj_->pending_input_fd = -1;
  }

  void release() noexcept {
    close_input();
    if (out_ != 1 && out_ >= 0) obj_->ops->close(obj_, out_);
    if (err_fd_ != 2 && err_fd_ >= 0) obj_->ops->close(obj_, err_fd_);
  }

  pex_context *const obj_;
  const int flags_;
  int *const err_;
  int in_ = 0;
  int out_ = -1;
  int err_fd_ = -1;
};

}  // namespace

char *kiln::temp_file(pex_context *obj, int flags, const char *name) noexcept {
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

int kiln::pex_get_status_and_time(pex_context *obj, int closing,
                                  const char **msg, int *err) noexcept {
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

const char *pex_run_in_environment(pex_context *obj, int flags,
                                   const char *executable, char *const *argv,
                                   char *const *env, const char *outname,
                                   const char *errname,
                                   int *err) KILN_PEX_NOEXCEPT {
  Stage stage(obj, flags, err);
  if (const char *msg = stage.close_input_stream()) return msg;
  if (const char *msg = stage.take_input()) return msg;
  if (const char *msg = stage.open_output(outname)) return msg;
  if (const char *msg = stage.open_error(errname)) return msg;
  int pid = -1;
  if (const char *msg = stage.start_child(executable, argv, env, &pid))
    return msg;
  stage.record_child(pid);
  return nullptr;
}

const char *pex_run(pex_context *obj, int flags, const char *executable,
                    char *const *argv, const char *outname,
                    const char *errname, int *err) KILN_PEX_NOEXCEPT {
  return pex_run_in_environment(obj, flags, executable, argv, nullptr,
                                outname, errname, err);
}

int pex_get_status(pex_context *obj, int count, int *statuses)
    KILN_PEX_NOEXCEPT {
  if (obj->reaped_count < obj->child_count) {
    const char *msg;
    int err;
    if (!kiln::pex_get_status_and_time(obj, 0, &msg, &err)) return 0;
  }
  // A failed wait is not forgotten: the words would mislead.
  if (kiln::pex_some_wait_failed(obj)) return 0;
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
    (void)kiln::pex_get_status_and_time(obj, 1, &msg, &err);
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
