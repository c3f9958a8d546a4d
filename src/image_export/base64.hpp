#pragma once
// Standard Base64 with "=" padding: encoding, and strict decoding (no whitespace, padded to a
// multiple of four, unused trailing bits zero).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ossel::image_export {

inline constexpr std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Appends the encoding of bytes to out.
void base64_append(std::span<const std::uint8_t> bytes, std::string& out);
std::string base64_encode(std::span<const std::uint8_t> bytes);

struct Base64Decoded {
    std::vector<std::uint8_t> bytes;
    std::string error;  // the fault, when decoding failed
};
Base64Decoded base64_decode_strict(std::string_view text);

}  // namespace ossel::image_export
