// launcher.cc - the baseline for the wrapper benchmark: the least a program
// can do to run another one and pass its status on. vfork, execv of
// argv[1] with argv[1..], waitpid, exit with the child's exit code (1 when
// it was killed). No search, no allocation.

#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  pid_t pid = vfork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(255);
  }
  if (pid < 0) return 1;
  int status;
  if (waitpid(pid, &status, 0) < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
