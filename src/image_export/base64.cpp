/*
 * Encodes bytes as standard Base64 with "=" padding and decodes it strictly. base64_append resizes
 * the output once from base64_length and writes each group in place. Decoding maps characters
 * through kValues, which holds each alphabet character's 6-bit value and kBad for everything else,
 * "=" included. It rejects lengths not a multiple of four, foreign or misplaced symbols, and
 * padded groups whose unused bits are not zero, answering an error text with no bytes.
 */
#include "image_export/base64.hpp"

#include <array>

namespace ossel::image_export {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// No 6-bit value exceeds 63, so 0xff can only mean a character outside the alphabet.
constexpr std::uint8_t kBad = 0xff;

constexpr std::array<std::uint8_t, 256> make_values() {
    std::array<std::uint8_t, 256> v{};
    for (auto& x : v) x = kBad;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return v;
}
constexpr auto kValues = make_values();

// Gives e.g. "Invalid symbol 42, offset 7.", with the character as its decimal code and its index
// in the text.
std::string symbol_error(std::string_view what, unsigned char c, std::size_t offset) {
    return what.empty() ? std::string() : std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

void base64_append(std::span<const std::uint8_t> bytes, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + base64_length(bytes.size()));
    char* o = out.data() + start;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    // Three bytes form 24 bits, read as four 6-bit indices: 77 97 110 gives 0x4D616E, indices 19
    // 22 5 46, "TWFu".
    for (; n >= 3; n -= 3, p += 3, o += 4) {
        const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
    }
    // Missing bytes count as zero: one byte left gives two characters and "==", two bytes give
    // three and "=".
    if (n > 0) {
        const std::uint32_t v = (std::uint32_t(p[0]) << 16) | (n == 2 ? std::uint32_t(p[1]) << 8 : 0);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    base64_append(bytes, out);
    return out;
}

Base64Decoded base64_decode_strict(std::string_view text) {
    Base64Decoded out;
    const std::size_t n = text.size();
    if (n % 4 != 0) {
        out.error = "Invalid input length: " + std::to_string(n) + " characters is not a multiple of four.";
        return out;
    }
    // Empty text decodes to no bytes and no error.
    if (n == 0) return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t pad = 0;
    // Only the last two characters are looked at; an "=" anywhere else maps to kBad and is
    // reported below.
    if (s[n - 1] == '=') pad = s[n - 2] == '=' ? 2 : 1;
    // The size is known before decoding: three per group less the padding, so "QQ==" gives 1.
    out.bytes.resize(n / 4 * 3 - pad);
    std::uint8_t* o = out.bytes.data();
    // A padded last group is decoded apart, after this loop.
    const std::size_t full = pad ? n - 4 : n;
    for (std::size_t i = 0; i < full; i += 4, o += 3) {
        const std::uint8_t a = kValues[s[i]], b = kValues[s[i + 1]], c = kValues[s[i + 2]], d = kValues[s[i + 3]];
        // Values of 63 or less never OR to 0xff, so this is true exactly when one is kBad; the
        // inner loop then finds the first one to report its offset.
        if ((a | b | c | d) == kBad) {
            for (std::size_t k = i; k < i + 4; ++k)
                if (kValues[s[k]] == kBad) {
                    out.bytes.clear();
                    out.error = symbol_error("Invalid symbol", s[k], k);
                    return out;
                }
        }
        const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
    }
    if (pad) {
        const std::size_t i = n - 4;
        const std::size_t used = 4 - pad;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const unsigned char c = s[i + k];
            // Positions at or past used hold "=" by the way pad was found.
            if (k >= used) continue;  // the padding itself
            if (kValues[c] == kBad) {
                out.bytes.clear();
                out.error = symbol_error(c == '=' ? "Invalid padding: symbol" : "Invalid symbol", c, i + k);
                return out;
            }
            v |= std::uint32_t(kValues[c]) << (18 - 6 * k);
        }
        // The bits below the bytes kept must be zero: "QQ==" leaves 0 and gives one byte 0x41,
        // while "QR==" leaves 0x1000 and is refused at offset 1.
        const std::uint32_t unused = pad == 2 ? (v & 0xffff) : (v & 0xff);
        if (unused != 0) {
            out.bytes.clear();
            out.error = symbol_error("Invalid last symbol", s[i + used - 1], i + used - 1);
            return out;
        }
        o[0] = static_cast<std::uint8_t>(v >> 16);
        if (pad == 1) o[1] = static_cast<std::uint8_t>(v >> 8);
    }
    return out;
}

}  // namespace ossel::image_export
