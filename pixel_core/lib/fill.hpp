#pragma once
// Bucket fill on premultiplied RGBA pixels, rows bottom row first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pixel_core/lib/points.hpp"

namespace ossel::core {

struct FillSpec {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t x = 0;  // seed, document pixels (y down)
  std::int32_t y = 0;
  std::array<std::uint8_t, 4> colour{};  // straight RGBA
  double tolerance = 0;                  // 0 … 255, per straight channel
  bool global = false;
  bool has_selection = false;
  MaskRect selection;  // document pixels; its mask is top row first
};

// The straight value of colour byte c under alpha a (a > 0): c·255/a,
// at most 255, rounded to nearest with halves to even.
std::uint8_t unpremultiply(unsigned c, unsigned a);

// The input pixels with the fill applied. A pixel matches when it lies in the selection (if
// any) and each straight channel is within the tolerance of the seed's; a
// global fill paints every match, a contiguous one the 4-connected matching
// region around the seed, with at most 3/8 of a byte a pixel of working memory.
std::vector<std::uint8_t> bucket_fill(std::span<const std::uint8_t> pixels, const FillSpec& spec);

// The same bytes written into `out` (width × height × 4 bytes), which may be
// the input itself: then only the filled pixels change.
void bucket_fill_into(std::span<const std::uint8_t> pixels, const FillSpec& spec, std::span<std::uint8_t> out);

}  // namespace ossel::core
