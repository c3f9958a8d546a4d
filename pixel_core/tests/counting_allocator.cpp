// Replaces the global operator new and delete with ones that count the
// bytes in use and the peak, for HeapWatch. Sizes are the allocator's own
// usable sizes, so a block counts the same when it is freed.

#include "pixel_core/tests/counting_allocator.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Bytes in use, and the highest value in_use has reached, shared by every allocating thread;
// relaxed ordering is used because neither counter orders other memory.
std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};

void* counted(void* p) {
  if (p == nullptr) return nullptr;
  // now is the total right after this block's add, so the peak is compared against this thread's
  // own result rather than a fresh load.
  const std::size_t now = in_use.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t seen = peak.load(std::memory_order_relaxed);
  // Raises peak to now unless another thread has already stored a higher value; a failed exchange
  // reloads seen and retries.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return p;
}

void* allocate(std::size_t n, std::size_t alignment) {
  // Zero-byte requests get one byte, so malloc is never asked for 0 and cannot return null for
  // that reason.
  n = std::max<std::size_t>(n, 1);
  // Alignment 0, as plain new passes, or up to max_align_t uses malloc. Larger alignments use
  // aligned_alloc, with the size rounded up to a multiple: e.g. 100 bytes at 64 become 128.
  void* p = alignment <= alignof(std::max_align_t) ? std::malloc(n)
                                                   : std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment);
  return counted(p);
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  // The usable size is measured again at free; it equals what counted added for the same block, so
  // in_use returns to its earlier value.
  in_use.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

// The throwing forms of new report failure as bad_alloc, which guarded in the dispatcher turns
// into the out-of-memory sentence.
void* allocate_or_throw(std::size_t n, std::size_t alignment) {
  void* p = allocate(n, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
// The nothrow forms return null on failure instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
// Every delete form ends in release; the size and alignment arguments go unused, since the usable
// size is read from the pointer.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace ossel::core::testing {

std::size_t allocated_size(const void* block) { return malloc_usable_size(const_cast<void*>(block)); }

// Resets the shared peak to the current use, so growth counts only from here; two watches alive at
// once share that one peak.
HeapWatch::HeapWatch() : start_(in_use.load()) { peak.store(start_); }

// Clamped at 0 when peak is below start_, as after a later watch has reset it.
std::size_t HeapWatch::peak_growth() const {
  const std::size_t p = peak.load();
  return p > start_ ? p - start_ : 0;
}

}  // namespace ossel::core::testing
