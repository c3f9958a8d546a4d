#pragma once
// Heap use seen from outside the code under test: a binary that links
// counting_allocator.cpp counts every byte that operator new hands out.

#include <cstddef>

namespace ossel::core::testing {

// The bytes the allocator counts for a block that operator new returned.
std::size_t allocated_size(const void* block);

// Watches the heap from its construction on.
class HeapWatch {
 public:
  HeapWatch();
  // The most bytes in use at any moment since construction, beyond those
  // in use at construction.
  std::size_t peak_growth() const;

 private:
  std::size_t start_;
};

}  // namespace ossel::core::testing
