// The "ar" that the load tests install behind kiln-ar. It checks that the
// wrapper handed it no descriptor besides 0, 1 and 2 (exit 99 and a line on
// stderr otherwise), dies by signal REL_SHIM_SIGNAL when that is set (a tool
// killed mid-run), and otherwise becomes the host's ar with the same
// arguments.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int, char **argv) {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 98;
  const int own = dirfd(dir);
  while (const dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != own) {
      std::fprintf(stderr, "ar shim: inherited descriptor %d\n", fd);
      return 99;
    }
  }
  closedir(dir);
  if (const char *sig = std::getenv("REL_SHIM_SIGNAL")) raise(std::atoi(sig));
  argv[0] = const_cast<char *>(HOST_AR);
  execv(HOST_AR, argv);
  std::perror("ar shim: execv");
  return 97;
}
