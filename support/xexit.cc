// The exit routine and its clean-up hook.

#include <cstdlib>

#include "support/support.h"

extern "C" {

void (*exit_cleanup_hook)(void) = nullptr;

void xexit(int status) {
  // The hook is taken out before it runs: if it fails in turn (say, an
  // allocation inside it runs out of memory and comes back here), the
  // second pass exits at once instead of running the hook again.
  void (*hook)(void) = exit_cleanup_hook;
  exit_cleanup_hook = nullptr;
  if (hook != nullptr)
    hook();
  std::exit(status);
}

}  // extern "C"
