// A small program that the reliability tests run as a child (directly, as a
// pipeline stage, or as the tool behind a wrapper). Its arguments are
// commands, carried out from left to right:
//
//   fds            print its open descriptors, space-separated, on stdout
//   only-std-fds   exit 3 (after naming them on stderr) when any descriptor
//                  other than 0, 1 and 2 is open
//   masks          print the SigBlk and SigIgn lines of /proc/self/status
//   spew FD N      write N bytes to descriptor FD
//   cat            copy stdin to stdout until end of input
//   argc           print the number of arguments it was given
//   args           print every argument after this one, one a line, and stop
//   mark FILE      create FILE (the test sees that the program ran)
//   exit N         exit with code N
//
// Output goes out with write(), unbuffered.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/open_fds.h"

namespace {

bool put(int fd, const char *p, std::size_t len) {
  while (len > 0) {
    const ssize_t w = write(fd, p, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    len -= static_cast<std::size_t>(w);
  }
  return true;
}

bool put(int fd, const std::string &s) { return put(fd, s.data(), s.size()); }

using kiln_test::open_fds;

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string cmd = argv[i];
    const char *arg1 = i + 1 < argc ? argv[i + 1] : "";
    if (cmd == "fds") {
      std::string line;
      for (int fd : open_fds()) line += std::to_string(fd) + " ";
      put(1, line + "\n");
    } else if (cmd == "only-std-fds") {
      std::string extra;
      for (int fd : open_fds())
        if (fd > 2) extra += " " + std::to_string(fd);
      if (!extra.empty()) {
        put(2, "rel_helper: inherited descriptors" + extra + "\n");
        return 3;
      }
    } else if (cmd == "masks") {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0)
          put(1, line + "\n");
    } else if (cmd == "spew" && i + 2 < argc) {
      const int fd = std::atoi(argv[i + 1]);
      std::size_t left = std::strtoull(argv[i + 2], nullptr, 10);
      i += 2;
      const std::string block(65536, 'k');
      while (left > 0) {
        const std::size_t n = left < block.size() ? left : block.size();
        if (!put(fd, block.data(), n)) return 4;
        left -= n;
      }
      continue;
    } else if (cmd == "cat") {
      char buf[65536];
      for (;;) {
        const ssize_t r = read(0, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (!put(1, buf, static_cast<std::size_t>(r))) return 4;
      }
    } else if (cmd == "args") {
      std::string all;
      for (int k = i + 1; k < argc; ++k) (all += argv[k]) += '\n';
      return put(1, all) ? 0 : 4;
    } else if (cmd == "argc") {
      put(1, std::to_string(argc) + "\n");
    } else if (cmd == "mark") {
      const int fd = open(arg1, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return 5;
      close(fd);
      ++i;
    } else if (cmd == "exit") {
      return std::atoi(arg1);
    }
  }
  return 0;
}
