// A small program that the process-execution tests run as a child. Its
// arguments are commands, carried out from left to right:
//
//   fds          print the numbers of its open descriptors, one a line
//   env          print its environment, one entry a line
//   out TEXT     write TEXT to standard output
//   err TEXT     write TEXT to standard error
//   cat          copy standard input to standard output until end of file
//   where        write the path of its standard output's file to stderr
//   sleep MS     sleep MS milliseconds (also across interruptions)
//   burn MS      spend MS milliseconds of CPU time
//   catchterm    count SIGTERMs from now on instead of dying of them
//   exitterms    exit with the number of SIGTERMs counted
//   raise SIG    send itself signal SIG
//   exit N       exit with code N
//
// Output goes out with write(), unbuffered, so that it interleaves with
// what other stages and the tests write in the order it was made.

#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

volatile sig_atomic_t term_count = 0;

void count_term(int) { term_count = term_count + 1; }

void put(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      std::exit(100);
    done += static_cast<size_t>(n);
  }
}

void list_fds() {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    std::exit(101);
  std::vector<int> fds;
  while (const dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    int fd = std::atoi(entry->d_name);
    if (fd != dirfd(dir))
      fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds)
    text += std::to_string(fd) + "\n";
  put(1, text);
}

double seconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

void sleep_ms(long ms) {
  timespec left = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&left, &left) < 0 && errno == EINTR) {
  }
}

void burn_ms(long ms) {
  double end = seconds(CLOCK_PROCESS_CPUTIME_ID) + ms / 1000.0;
  volatile unsigned long sink = 0;
  while (seconds(CLOCK_PROCESS_CPUTIME_ID) < end)
    for (int i = 0; i < 10000; ++i)
      sink = sink + static_cast<unsigned long>(i);
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string command = argv[i];
    const char *arg = i + 1 < argc ? argv[i + 1] : "";
    if (command == "fds") {
      list_fds();
    } else if (command == "env") {
      std::string text;
      for (char **entry = environ; *entry != nullptr; ++entry)
        text += std::string(*entry) + "\n";
      put(1, text);
    } else if (command == "out") {
      put(1, arg), ++i;
    } else if (command == "err") {
      put(2, arg), ++i;
    } else if (command == "cat") {
      char buffer[4096];
      for (;;) {
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
          continue;
        if (n < 0)
          return 102;
        if (n == 0)
          break;
        put(1, std::string(buffer, static_cast<size_t>(n)));
      }
    } else if (command == "where") {
      char path[4096];
      ssize_t n = readlink("/proc/self/fd/1", path, sizeof path - 1);
      if (n < 0)
        return 103;
      put(2, std::string(path, static_cast<size_t>(n)) + "\n");
    } else if (command == "sleep") {
      sleep_ms(std::atol(arg)), ++i;
    } else if (command == "burn") {
      burn_ms(std::atol(arg)), ++i;
    } else if (command == "catchterm") {
      struct sigaction action = {};
      action.sa_handler = count_term;
      sigaction(SIGTERM, &action, nullptr);
    } else if (command == "exitterms") {
      return term_count;
    } else if (command == "raise") {
      raise(std::atoi(arg)), ++i;
    } else if (command == "exit") {
      return std::atoi(arg);
    } else {
      put(2, "pex_child: unknown command " + command + "\n");
      return 104;
    }
  }
  return 0;
}
