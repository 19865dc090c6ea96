// fake_tool.cc - stands in for ar, nm and ranlib in the wrapper tests.
//
// Before it opens anything it lists its open descriptors, so the list is
// exactly what it inherited. Then, steered by its environment:
//   FAKE_TOOL_LOG=<file>  write a record (format below) into <file>
//   FAKE_TOOL_STDIN=1     read standard input to its end into the record
//   FAKE_TOOL_SAY=<text>  write <text> to standard output
//   FAKE_TOOL_SIGCHLD=1   write "SIGCHLD ignored\n" or "SIGCHLD default\n"
//                         (or "SIGCHLD handled\n") to standard output
//   FAKE_TOOL_SIGNAL=<n>  die by signal n (after recording)
//   FAKE_TOOL_CORE=1      raise RLIMIT_CORE first, so that n can dump core
//                         (without it the limit is set to 0)
//   FAKE_TOOL_EXIT=<n>    exit with code n (default 0)
//
// Record, byte-exact (lengths in decimal):
//   argc <N>\n  then per argument: arg <len>\n<bytes>\n
//   fd <n> <link target>\n          per open descriptor, ascending
//   env <len>\n<bytes>\n            per environment entry, in order
//   stdin <len>\n<bytes>\n          with FAKE_TOOL_STDIN only
//   end\n

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char **environ;

namespace {

void put_blob(std::string &rec, const char *tag, const char *data, size_t len) {
  rec += tag;
  rec += ' ';
  rec += std::to_string(len);
  rec += '\n';
  rec.append(data, len);
  rec += '\n';
}

bool write_all(int fd, const char *p, size_t len) {
  while (len > 0) {
    ssize_t w = write(fd, p, len);
    if (w < 0) return false;
    p += w;
    len -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::pair<int, std::string>> fds;
  if (DIR *d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      if (fd == own) continue;
      char target[4096];
      std::string path = std::string("/proc/self/fd/") + e->d_name;
      ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
      fds.emplace_back(fd, std::string(target, len > 0 ? len : 0));
    }
    closedir(d);
  }
  std::sort(fds.begin(), fds.end());

  const char *log = getenv("FAKE_TOOL_LOG");
  if (log != nullptr) {
    std::string rec = "argc " + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) put_blob(rec, "arg", argv[i], strlen(argv[i]));
    for (auto &[fd, target] : fds)
      rec += "fd " + std::to_string(fd) + " " + target + "\n";
    for (char **e = environ; *e != nullptr; ++e) put_blob(rec, "env", *e, strlen(*e));
    if (getenv("FAKE_TOOL_STDIN") != nullptr) {
      std::string in;
      char buf[65536];
      ssize_t r;
      while ((r = read(0, buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(r));
      put_blob(rec, "stdin", in.data(), in.size());
    }
    rec += "end\n";
    int out = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || !write_all(out, rec.data(), rec.size()) || close(out) != 0)
      return 125;
  }

  if (const char *say = getenv("FAKE_TOOL_SAY")) write_all(1, say, strlen(say));
  if (getenv("FAKE_TOOL_SIGCHLD") != nullptr) {
    struct sigaction now = {};
    sigaction(SIGCHLD, nullptr, &now);
    const char *what = now.sa_handler == SIG_IGN   ? "SIGCHLD ignored\n"
                       : now.sa_handler == SIG_DFL ? "SIGCHLD default\n"
                                                   : "SIGCHLD handled\n";
    write_all(1, what, strlen(what));
  }

  if (const char *sig = getenv("FAKE_TOOL_SIGNAL")) {
    // The core limit is set either way, so that the result does not hang
    // on the limit that the test run happens to have.
    struct rlimit core;
    getrlimit(RLIMIT_CORE, &core);
    if (getenv("FAKE_TOOL_CORE") != nullptr) {
      struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
      if (setrlimit(RLIMIT_CORE, &unlimited) != 0) {
        core.rlim_cur = core.rlim_max;
        setrlimit(RLIMIT_CORE, &core);
      }
    } else {
      core.rlim_cur = 0;
      setrlimit(RLIMIT_CORE, &core);
    }
    int n = atoi(sig);
    signal(n, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, n);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(n);
    return 124;  // the signal did not end the process
  }

  const char *code = getenv("FAKE_TOOL_EXIT");
  return code != nullptr ? atoi(code) : 0;
}
