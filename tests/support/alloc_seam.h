// Test helpers around the allocation fault seam.
#ifndef KILN_TESTS_SUPPORT_ALLOC_SEAM_H
#define KILN_TESTS_SUPPORT_ALLOC_SEAM_H

#include <cstddef>
#include <vector>

#include "support/support_internal.h"

// 1 in a build with AddressSanitizer. GCC says so with __SANITIZE_ADDRESS__;
// clang only answers __has_feature(address_sanitizer).
#if defined(__SANITIZE_ADDRESS__)
#define KILN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KILN_TEST_ASAN 1
#endif
#endif
#if !defined(KILN_TEST_ASAN)
#define KILN_TEST_ASAN 0
#endif

namespace kiln_test {

// Records the size of every request that reaches the allocators and lets it
// go on. The recording vector allocates with operator new, never through the
// module, so recording does not feed back into itself.
class AllocRecorder {
 public:
  AllocRecorder() {
    sizes_.reserve(64);
    current_ = this;
    kiln::xmalloc_fault_hook = &record;
  }
  ~AllocRecorder() {
    kiln::xmalloc_fault_hook = nullptr;
    current_ = nullptr;
  }
  AllocRecorder(const AllocRecorder &) = delete;
  AllocRecorder &operator=(const AllocRecorder &) = delete;

  const std::vector<size_t> &sizes() const { return sizes_; }
  void clear() { sizes_.clear(); }

 private:
  static int record(size_t size) {
    current_->sizes_.push_back(size);
    return 0;
  }
  static inline AllocRecorder *current_ = nullptr;
  std::vector<size_t> sizes_;
};

// Fault hook that fails every request.
inline int fail_every_request(size_t) { return 1; }

}  // namespace kiln_test

#endif  // KILN_TESTS_SUPPORT_ALLOC_SEAM_H
