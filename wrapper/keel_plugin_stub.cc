// keel_plugin_stub.cc - a stand-in for the tool-chain's libkeel_plugin.so,
// for the demo and the tests. The host's ar, nm and ranlib dlopen() the
// object named by --plugin and call its onload(); this one says on standard
// error that it was loaded, and when KEEL_PLUGIN_STUB_LOG names a file it
// also appends "onload <pid> <executable>\n" there, so that a test can see
// which tool really loaded it. It does nothing else and returns 0.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int onload(void *) {
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[len > 0 ? len : 0] = '\0';
  char line[4200];
  int n = snprintf(line, sizeof line, "libkeel_plugin.so (stub): loaded by %s\n", exe);
  if (n > 0 && write(2, line, static_cast<size_t>(n)) < 0) {
    // Nothing to do: the announcement is a courtesy.
  }
  if (const char *log = getenv("KEEL_PLUGIN_STUB_LOG")) {
    n = snprintf(line, sizeof line, "onload %d %s\n", static_cast<int>(getpid()), exe);
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // One write with O_APPEND, so lines of tools running at once stay whole.
      if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) {
      }
      close(fd);
    }
  }
  return 0;
}
