/*
 * Reserves reply buffers and, for those of at least 8 MiB, asks the kernel to back the whole 2 MiB
 * pages inside them with huge pages.
 */
#include "pixel_core/lib/bytes.hpp"

#include <sys/mman.h>

namespace ossel::core {
namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

// A hint only: where huge pages are off or refused, nothing changes.
void advise_huge_pages(std::uint8_t* data, std::size_t n) {
  if (n < 4 * huge_page) return;
  // Start rounds up and end rounds down to 2 MiB, so only whole pages inside the buffer are
  // advised; an unaligned 8 MiB buffer yields three.
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + huge_page - 1) & ~(huge_page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + n) & ~(huge_page - 1);
  if (start < end) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

void reserve_bytes(std::vector<std::uint8_t>& bytes, std::size_t n) {
  bytes.reserve(n);
  advise_huge_pages(bytes.data(), n);
}

std::vector<std::uint8_t> zeroed_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes;
  reserve_bytes(bytes, n);
  bytes.resize(n);
  return bytes;
}

}  // namespace ossel::core
