// Checked allocation: xmalloc, xcalloc, xrealloc, xstrdup and the
// out-of-memory report they share.
//
// The public routines cannot be declared noexcept (their declarations in
// support.h are plain C); they call only C library routines, so no C++
// exception can leave them.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "support/support.h"
#include "support/support_internal.h"

extern "C" {
extern char **environ;
}

int (*kiln::xmalloc_fault_hook)(size_t size) = nullptr;

namespace {

// Only the pointer is kept; the caller promises the text outlives us.
const char *xmalloc_program_name = "";

// Program break when the first program name was set; the out-of-memory total
// is measured from it.
void *xmalloc_start_break = nullptr;

// sbrk() reports failure as (void *)-1, not null.
void *const sbrk_failed = reinterpret_cast<void *>(-1);

// True when the test seam asks for this request to fail.
bool injected_failure(size_t size) noexcept {
  return kiln::xmalloc_fault_hook != nullptr &&
         kiln::xmalloc_fault_hook(size) != 0;
}

}  // namespace

extern "C" {

void xmalloc_set_program_name(const char *name) {
  xmalloc_program_name = name;
  if (xmalloc_start_break == nullptr) {
    void *brk_now = sbrk(0);
    // Leaving it null keeps the fallback base rather than storing garbage.
    if (brk_now != sbrk_failed)
      xmalloc_start_break = brk_now;
  }
}

void xmalloc_failed(size_t size) {
  // Without a recorded start break, the address of environ (in the data
  // segment, below the heap) serves as the base. Work in uintptr_t: the two
  // addresses belong to different objects, so pointer subtraction would be
  // undefined.
  const std::uintptr_t base =
      xmalloc_start_break != nullptr
          ? reinterpret_cast<std::uintptr_t>(xmalloc_start_break)
          : reinterpret_cast<std::uintptr_t>(&environ);
  void *brk_now = sbrk(0);
  const std::uintptr_t now = brk_now != sbrk_failed
                                 ? reinterpret_cast<std::uintptr_t>(brk_now)
                                 : base;
  const unsigned long total = static_cast<unsigned long>(now - base);

  // One fprintf so the report reaches the unbuffered stream in one piece. Its
  // result is not checked: the process ends with status 1 either way.
  std::fprintf(stderr,
               "\n%s%sout of memory allocating %lu bytes after a total of "
               "%lu bytes\n",
               xmalloc_program_name, *xmalloc_program_name != '\0' ? ": " : "",
               static_cast<unsigned long>(size), total);
  xexit(1);
}

void *xmalloc(size_t size) {
  // A zero-size request still yields a distinct block that free() accepts.
  const size_t n = size != 0 ? size : 1;
  void *block = injected_failure(n) ? nullptr : std::malloc(n);
  if (block == nullptr)
    xmalloc_failed(n);
  return block;
}

void *xcalloc(size_t count, size_t size) {
  if (count == 0 || size == 0)
    count = size = 1;
  // The product is only for the report (and the seam); calloc() itself
  // rejects an overflowing request, and the report shows the product as it
  // wraps in size_t.
  const size_t total = count * size;
  void *block = injected_failure(total) ? nullptr : std::calloc(count, size);
  if (block == nullptr)
    xmalloc_failed(total);
  return block;
}

void *xrealloc(void *old, size_t size) {
  // Size 0 shrinks to one byte instead of freeing, so the result is always a
  // valid block. On failure realloc() leaves `old` allocated; we exit anyway.
  const size_t n = size != 0 ? size : 1;
  void *block = nullptr;
  if (!injected_failure(n))
    block = old != nullptr ? std::realloc(old, n) : std::malloc(n);
  if (block == nullptr)
    xmalloc_failed(n);
  return block;
}

char *xstrdup(const char *s) {
  const size_t n = std::strlen(s) + 1;
  return static_cast<char *>(std::memcpy(xmalloc(n), s, n));
}

}  // extern "C"
