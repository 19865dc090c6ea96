// Linked into test-only builds of the wrapper programs (never into the real
// ones): at start-up it installs the library's fault-injection hooks from
// the environment, so that a test can fail a chosen step of a whole run.
//
//   KILN_FAIL_ALLOC_AT=k      the k-th checked allocation (xmalloc, xcalloc,
//                             xrealloc and everything built on them) fails
//   KILN_COUNT_ALLOC_FILE=f   at exit, write the number of checked
//                             allocations made into f
//   KILN_FAIL_VFORK=n         the first n vfork attempts fail with EAGAIN
//   KILN_FAIL_RELOCATE_ALLOC_AT=k
//                             the k-th allocation of the relocation module
//                             fails (it reports that by a null result)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pex/pex_internal.h"
#include "relocate/relocate_alloc.h"
#include "support/support_internal.h"

namespace {

long alloc_count = 0;
long alloc_fail_at = 0;
long vfork_failures_left = 0;
long relocate_count = 0;
long relocate_fail_at = 0;
const char *count_file = nullptr;

int alloc_hook(size_t) {
  ++alloc_count;
  return alloc_fail_at > 0 && alloc_count == alloc_fail_at ? 1 : 0;
}

int vfork_hook() {
  if (vfork_failures_left <= 0) return 0;
  --vfork_failures_left;
  return EAGAIN;
}

void *relocate_hook(size_t size) {
  ++relocate_count;
  if (relocate_fail_at > 0 && relocate_count == relocate_fail_at)
    return nullptr;
  return std::malloc(size);
}

void write_count() {
  const int fd = open(count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      0600);
  if (fd < 0) return;
  const std::string text = std::to_string(alloc_count) + " " +
                           std::to_string(relocate_count) + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
    // The test reads a missing count as a failure of its own.
  }
  close(fd);
}

long env_number(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr ? std::strtol(value, nullptr, 10) : 0;
}

__attribute__((constructor)) void install_fault_hooks() {
  alloc_fail_at = env_number("KILN_FAIL_ALLOC_AT");
  vfork_failures_left = env_number("KILN_FAIL_VFORK");
  relocate_fail_at = env_number("KILN_FAIL_RELOCATE_ALLOC_AT");
  count_file = std::getenv("KILN_COUNT_ALLOC_FILE");
  kiln::xmalloc_fault_hook = alloc_hook;
  kiln::pex_unix_vfork_fault_hook = vfork_hook;
  kiln::relocate_malloc_hook = relocate_hook;
  if (count_file != nullptr) std::atexit(write_count);
}

}  // namespace
