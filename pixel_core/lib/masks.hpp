#pragma once
// Selection mask operations. Masks are 1 byte a pixel, top row first,
// non-zero = selected; RGBA replies are bottom row first.

#include <cstdint>
#include <span>
#include <vector>

#include "pixel_core/lib/points.hpp"

namespace ossel::core {

inline constexpr std::uint8_t blank_other = 0;
inline constexpr std::uint8_t blank_transparent = 1;
inline constexpr std::uint8_t blank_white = 2;

// 1 when every pixel has alpha 0, 2 when every pixel is FF FF FF FF, else 0.
std::uint8_t blank_rgba(std::span<const std::uint8_t> pixels);

// A canvas_w × canvas_h RGBA image, transparent black except opaque black
// where `selection` (in canvas pixels, possibly partly outside) is set.
std::vector<std::uint8_t> mask_texture(std::int32_t canvas_w, std::int32_t canvas_h, const MaskRect& selection);

// mask_texture of a w × h mask onto a canvas of its own size.
std::vector<std::uint8_t> alpha_bytes(std::int32_t w, std::int32_t h, std::span<const std::uint8_t> mask);

// Rows y … y + h − 1, columns x … x + w − 1 of a mask with rows of
// source_w bytes, copied unchanged. The caller has checked containment.
std::vector<std::uint8_t> crop_mask(std::span<const std::uint8_t> source, std::int32_t source_w, std::int32_t x,
                                    std::int32_t y, std::int32_t w, std::int32_t h);

// 1 where both a and b select a pixel of `box` (which lies inside both),
// else 0; empty when no pixel is set.
std::vector<std::uint8_t> intersect_masks(const MaskRect& box, const MaskRect& a, const MaskRect& b);

// The polygon (closed from the last point to the first) rasterised over
// `box` with the non-zero winding rule at pixel centres.
std::vector<std::uint8_t> polygon_mask(const MaskRect& box, const PointList& points);

}  // namespace ossel::core
