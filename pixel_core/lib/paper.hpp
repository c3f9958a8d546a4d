#pragma once
// The brush engine's paper-tooth texture: 256 × 256 grey RGBA, built from a
// fixed seed so every call returns the same bytes.

#include <cstdint>
#include <vector>

namespace ossel::core {

inline constexpr int paper_side = 256;

// The side of the texture as a little-endian 64-bit float (8 bytes).
std::vector<std::uint8_t> paper_size();

// 256 × 256 pixels of (grey, grey, grey, 255); row 0 first.
std::vector<std::uint8_t> paper_texture();

}  // namespace ossel::core
