// Blocks the relocation module allocated, matched against the blocks
// released, for a test program of the ordinary build.
//
// The module allocates through relocate_malloc() (whose hook a test sets to
// held_malloc, directly or from its own hook) and releases with the C
// library's free(). The program that includes this header supplies free()
// itself, passing every block on to the C library's, and so sees which of
// the module's blocks are still held after an operation. Under
// AddressSanitizer free() stays the sanitizer's, whose leak check does that
// job there; blocks_held() then counts nothing and checks nothing (so
// also with a C library other than glibc).
//
// Include it in one source file of a program only.
#ifndef KILN_TESTS_RELOCATE_HELD_BLOCKS_H
#define KILN_TESTS_RELOCATE_HELD_BLOCKS_H

#include <cstddef>
#include <cstdlib>

// The C library's own release routine is reached by its glibc name.
#if defined(__SANITIZE_ADDRESS__)
#define KILN_TEST_COUNTS_RELEASES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KILN_TEST_COUNTS_RELEASES 0
#endif
#endif
#if !defined(KILN_TEST_COUNTS_RELEASES)
#if defined(__GLIBC__)
#define KILN_TEST_COUNTS_RELEASES 1
#else
#define KILN_TEST_COUNTS_RELEASES 0
#endif
#endif

namespace kiln_test {

inline constexpr bool kCountsReleases = KILN_TEST_COUNTS_RELEASES;

// Allocation and release trace in fixed storage: free() may run at any time
// (also before main and after a test), so nothing here allocates.
struct HeldBlocks {
  static constexpr std::size_t kSlots = 512;
  void *slots[kSlots];     // held blocks; null: free slot
  std::size_t count;       // non-null slots
  std::size_t untracked;   // blocks that found no slot (counted as held)
};
inline HeldBlocks g_held_blocks;  // zero-initialized before any code runs

inline void *held_malloc(std::size_t size) {
  void *block = std::malloc(size);
  if (!kCountsReleases || block == nullptr) return block;
  for (void *&slot : g_held_blocks.slots) {
    if (slot == nullptr) {
      slot = block;
      ++g_held_blocks.count;
      return block;
    }
  }
  ++g_held_blocks.untracked;
  return block;
}

inline void note_release(void *block) {
  if (block == nullptr || g_held_blocks.count == 0) return;
  for (void *&slot : g_held_blocks.slots) {
    if (slot == block) {
      slot = nullptr;
      --g_held_blocks.count;
      return;
    }
  }
}

// Blocks from held_malloc() not released since the last forget.
inline std::size_t blocks_held() {
  return g_held_blocks.count + g_held_blocks.untracked;
}

// Starts the next count afresh (what is still held is let go unchecked).
inline void forget_held_blocks() {
  for (void *&slot : g_held_blocks.slots) slot = nullptr;
  g_held_blocks.count = 0;
  g_held_blocks.untracked = 0;
}

}  // namespace kiln_test

#if KILN_TEST_COUNTS_RELEASES
extern "C" void __libc_free(void *block);

// Every release in the program passes here, the module's included.
extern "C" void free(void *block) noexcept {
  kiln_test::note_release(block);
  __libc_free(block);
}
#endif

#endif  // KILN_TESTS_RELOCATE_HELD_BLOCKS_H
