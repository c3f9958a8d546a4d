#include "pixel_core/lib/fill.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "pixel_core/lib/bytes.hpp"

// The fill never builds a straight copy of the image: a pixel's straight
// channels come from a 64 KiB table, and the tolerance test is folded into
// one window of premultiplied colour bytes per alpha value. The contiguous
// fill works on bitmaps 64 pixels at a time (see ContiguousFill). Every
// pixel is tested before it is written and writes never change which pixels
// match, so this paints exactly the 4-connected matching region of the
// seed, as a pixel-by-pixel flood would.

namespace ossel::core {

std::uint8_t unpremultiply(unsigned c, unsigned a) {
  const unsigned num = c * 255;
  unsigned q = num / a;
  const unsigned twice_rest = 2 * (num % a);
  if (twice_rest > a || (twice_rest == a && (q & 1))) ++q;
  return static_cast<std::uint8_t>(std::min(q, 255u));
}

namespace {

struct StraightTable {
  std::uint8_t value[256][256];  // [alpha][colour byte]
  StraightTable() {
    std::memset(value[0], 0, sizeof value[0]);
    for (unsigned a = 1; a < 256; ++a) {
      for (unsigned c = 0; c < 256; ++c) value[a][c] = unpremultiply(c, a);
    }
  }
};

const StraightTable& straight_table() {
  static const StraightTable table;
  return table;
}

// Four pixels as vector lanes (GCC and Clang vector extensions).
using Lanes4 = std::uint32_t __attribute__((vector_size(16)));
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

Lanes4 load4(const std::uint8_t* p) {
  Lanes4 v;
  std::memcpy(&v, p, 16);
  return v;
}

// Lanes of `fill` where `m` is all ones, of `px` where it is zero.
Lanes4 choose(Lanes4 m, Lanes4 fill, Lanes4 px) { return (px & ~m) | (fill & m); }

std::uint32_t load(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// For each alpha, the premultiplied colour bytes whose straight values lie
// within the tolerance of the seed's, as lo … lo + span per channel. The
// test runs without branches (noisy images would mispredict every other
// pixel): R, G and B go into 16-bit lanes, where subtracting lo and
// comparing with span cannot borrow from a neighbour.
class ColourTest {
 public:
  ColourTest(const std::uint8_t* seed_pixel, double tolerance) {
    const auto& table = straight_table();
    const int seed_alpha = seed_pixel[3];
    int seed[3];
    for (int ch = 0; ch < 3; ++ch) seed[ch] = seed_alpha == 0 ? 0 : table.value[seed_alpha][seed_pixel[ch]];
    // Channel differences are integers, so a fractional tolerance acts as its floor.
    const int t = static_cast<int>(std::floor(tolerance));

    for (int a = 0; a < 256; ++a) {
      std::uint64_t lo[3] = {};
      std::uint64_t span[3] = {};
      bool ok = std::abs(a - seed_alpha) <= t;
      for (int ch = 0; ch < 3 && ok; ++ch) {
        if (a == 0) {
          // Fully transparent pixels are (0, 0, 0, 0) whatever their colour bytes.
          ok = seed[ch] <= t;
          span[ch] = 255;
          continue;
        }
        const std::uint8_t* row = table.value[a];
        const auto first = std::partition_point(row, row + 256, [&](int v) { return v < seed[ch] - t; });
        const auto end = std::partition_point(row, row + 256, [&](int v) { return v <= seed[ch] + t; });
        ok = first < end;
        lo[ch] = static_cast<std::uint64_t>(first - row);
        span[ch] = static_cast<std::uint64_t>(end - first - 1);
      }
      Window& w = by_alpha_[a];
      w.offset = (0x100 - lo[0]) | (0x100 - lo[1]) << 16 | (0x100 - lo[2]) << 32;
      w.limit = (0x100 | span[0]) | (0x100 | span[1]) << 16 | (0x100 | span[2]) << 32;
      w.want = ok ? carries : 1;  // 1 is never a result: nothing matches
      if (a == 255) {
        // An empty window for opaque pixels when they cannot match.
        for (int k = 0; k < 16; k += 4) {
          for (int ch = 0; ch < 3; ++ch) {
            opaque_lo_[k + ch] = ok ? static_cast<std::uint8_t>(lo[ch]) : 1;
            opaque_hi_[k + ch] = ok ? static_cast<std::uint8_t>(lo[ch] + span[ch]) : 0;
          }
          opaque_lo_[k + 3] = opaque_hi_[k + 3] = 255;
        }
      }
    }
  }

  // Four pixels at once: lanes of all ones where they match. Opaque pixels,
  // the usual case, are compared as one vector against alpha 255's window.
  Lanes4 operator()(Lanes4 px) const {
    const auto bytes = reinterpret_cast<Bytes16>(px);
    if (all_opaque(bytes)) {
      const auto inside = reinterpret_cast<Lanes4>((bytes >= opaque_lo_) & (bytes <= opaque_hi_));
      return reinterpret_cast<Lanes4>(inside == ~Lanes4{});
    }
    Lanes4 m;
    for (int k = 0; k < 4; ++k) m[k] = (*this)(std::uint32_t{px[k]}) ? ~0u : 0u;
    return m;
  }

  static bool all_opaque(Bytes16 bytes) {
#if defined(__SSE2__)
    const auto is_255 = reinterpret_cast<__m128i>(bytes == Bytes16{} - 1);
    return (_mm_movemask_epi8(is_255) & 0x8888) == 0x8888;
#else
    const auto px = reinterpret_cast<Lanes4>(bytes);
    return (px[0] & px[1] & px[2] & px[3]) >> 24 == 255;
#endif
  }

  // `px` is a pixel's four bytes as loaded little-endian (R lowest).
  bool operator()(std::uint32_t px) const {
    const Window& w = by_alpha_[px >> 24];
    const std::uint64_t lanes = (px & 0xFFu) | std::uint64_t{px & 0xFF00u} << 8 | std::uint64_t{px & 0xFF0000u} << 16;
    const std::uint64_t diff = (lanes + w.offset) & low_bytes;  // (c − lo) mod 256 per lane
    return ((w.limit - diff) & carries) == w.want;                // bit 8 stays set where diff ≤ span
  }

 private:
  static constexpr std::uint64_t low_bytes = 0x0000'00FF'00FF'00FFull;
  static constexpr std::uint64_t carries = 0x0000'0100'0100'0100ull;
  struct Window {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    std::uint64_t want = 1;
  };
  Window by_alpha_[256];
  Bytes16 opaque_lo_{};
  Bytes16 opaque_hi_{};
};

// One storage row as the fill sees it: the columns the selection allows and
// the mask bytes for them.
struct Row {
  const std::uint8_t* pixels = nullptr;  // the input row
  std::int32_t lo = 0;  // allowed columns lo … hi − 1
  std::int32_t hi = 0;
  const std::uint8_t* mask = nullptr;  // mask byte of column x at mask[x − mask_x]
  std::int32_t mask_x = 0;
};

class Image {
 public:
  Image(std::span<const std::uint8_t> pixels, const FillSpec& spec)
      : pixels_(pixels.data()), spec_(spec), test_(seed_pixel(pixels, spec), spec.tolerance) {
    const auto& [r, g, b, a] = spec.colour;
    const std::uint8_t premultiplied[4] = {premultiply(r, a), premultiply(g, a), premultiply(b, a), a};
    std::memcpy(&fill_, premultiplied, 4);
  }

  Row row(std::int32_t storage_row) const {
    Row row;
    row.pixels = pixels_ + static_cast<std::int64_t>(storage_row) * spec_.width * 4;
    if (!spec_.has_selection) {
      row.hi = spec_.width;
      return row;
    }
    const MaskRect& sel = spec_.selection;
    const std::int64_t sel_row = std::int64_t{spec_.height} - 1 - storage_row - sel.y;
    if (sel_row < 0 || sel_row >= sel.h) return row;
    row.lo = static_cast<std::int32_t>(std::clamp<std::int64_t>(sel.x, 0, spec_.width));
    row.hi = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{sel.x} + sel.w, 0, spec_.width));
    if (!sel.mask.empty()) {
      row.mask = sel.mask.data() + sel_row * sel.w;
      row.mask_x = sel.x;
    }
    return row;
  }

  // Match bits of the four pixels from column x (bit k for x + k).
  unsigned matches4(const Row& row, std::int32_t x) const {
    const Lanes4 m = test_(load4(row.pixels + x * 4));
#if defined(__SSE2__)
    unsigned bits = static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>(m)));
#else
    unsigned bits = (m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8);
#endif
    if (row.mask != nullptr) {
      for (int k = 0; k < 4; ++k) bits &= row.mask[x + k - row.mask_x] != 0 ? ~0u : ~(1u << k);
    }
    return bits;
  }

  bool matches(const Row& row, std::int32_t x) const {
    return (row.mask == nullptr || row.mask[x - row.mask_x] != 0) & test_(load(row.pixels + x * 4));
  }

  // Paints the pixels x0 + k of an output row for the set bits k of `bits`
  // (none of them past the row's end), four at a time without branches.
  void paint_bits(std::uint8_t* out, std::int32_t x0, std::uint64_t bits) const {
    const std::int32_t end = std::min(spec_.width, x0 + 64);
    if (bits == ~std::uint64_t{0}) {
      // A whole word, the usual case inside a large region.
      for (std::int32_t x = x0; x < end; ++x) std::memcpy(out + x * 4, &fill_, 4);
      return;
    }
    const Lanes4 fill = {fill_, fill_, fill_, fill_};
    std::int32_t x = x0;
    for (; x + 4 <= end; x += 4, bits >>= 4) {
      const unsigned nibble = bits & 15;
      if (nibble == 0) continue;
      const Lanes4 m = {0u - (nibble & 1), 0u - ((nibble >> 1) & 1), 0u - ((nibble >> 2) & 1), 0u - (nibble >> 3)};
      const Lanes4 value = choose(m, fill, load4(out + x * 4));
      std::memcpy(out + x * 4, &value, 16);
    }
    for (; x < end; ++x, bits >>= 1) {
      if (bits & 1) std::memcpy(out + x * 4, &fill_, 4);
    }
  }

  // Paints every matching pixel of the row's allowed columns into the
  // output row, which holds a copy of the input, without branches.
  void paint_matches(const Row& row, std::uint8_t* out) const {
    std::int32_t x = row.lo;
    if (row.mask == nullptr) {
      const Lanes4 fill = {fill_, fill_, fill_, fill_};
      for (; x + 4 <= row.hi; x += 4) {
        const Lanes4 px = load4(row.pixels + x * 4);
        const Lanes4 value = choose(test_(px), fill, px);
        std::memcpy(out + x * 4, &value, 16);
      }
    }
    for (; x < row.hi; ++x) {
      const std::uint32_t px = load(row.pixels + x * 4);
      const std::uint32_t keep = std::uint32_t{matches(row, x)} - 1;  // all ones unless it matches
      const std::uint32_t value = (px & keep) | (fill_ & ~keep);
      std::memcpy(out + x * 4, &value, 4);
    }
  }

  std::size_t row_bytes() const { return static_cast<std::size_t>(spec_.width) * 4; }
  const std::uint8_t* input_row(std::int32_t y) const { return pixels_ + y * row_bytes(); }

  const FillSpec& spec() const { return spec_; }

 private:
  static const std::uint8_t* seed_pixel(std::span<const std::uint8_t> pixels, const FillSpec& spec) {
    return pixels.data() + ((std::int64_t{spec.height} - 1 - spec.y) * spec.width + spec.x) * 4;
  }
  static std::uint8_t premultiply(unsigned c, unsigned a) { return static_cast<std::uint8_t>((c * a + 127) / 255); }

  const std::uint8_t* pixels_;
  const FillSpec& spec_;
  ColourTest test_;
  std::uint32_t fill_ = 0;
};

// Where the filled rows go: appended to a fresh reply, or written over a
// buffer of the image's size, which may be the input itself.
class Output {
 public:
  Output(const Image& image, std::vector<std::uint8_t>& fresh) : image_(image), fresh_(&fresh) {
    reserve_bytes(fresh, image.row_bytes() * image.spec().height);
  }
  Output(const Image& image, std::span<std::uint8_t> target) : image_(image), target_(target.data()) {}

  // Output rows y0 … y1 − 1 holding the input's bytes; the rows before
  // them are already there.
  std::uint8_t* rows(std::int32_t y0, std::int32_t y1) {
    const std::uint8_t* from = image_.input_row(y0);
    const std::size_t bytes = (y1 - y0) * image_.row_bytes();
    if (fresh_ != nullptr) {
      fresh_->insert(fresh_->end(), from, from + bytes);
      return fresh_->data() + y0 * image_.row_bytes();
    }
    std::uint8_t* to = target_ + y0 * image_.row_bytes();
    if (to != from) std::memcpy(to, from, bytes);
    return to;
  }

 private:
  const Image& image_;
  std::vector<std::uint8_t>* fresh_ = nullptr;
  std::uint8_t* target_ = nullptr;
};

// The output is copied from the input a band of rows at a time and each
// band is painted while it is still in cache.
void fill_global(const Image& image, Output& output) {
  const std::int32_t height = image.spec().height;
  const std::size_t row_bytes = image.row_bytes();
  const auto band = static_cast<std::int32_t>(std::max<std::size_t>(1, (256u << 10) / row_bytes));
  for (std::int32_t y0 = 0; y0 < height; y0 += band) {
    const std::int32_t y1 = std::min(height, y0 + band);
    std::uint8_t* out = output.rows(y0, y1);
    for (std::int32_t y = y0; y < y1; ++y) image.paint_matches(image.row(y), out + (y - y0) * row_bytes);
  }
}

// Grows `seeds` along the set bits of `along` towards higher bits (and, in
// the second form, towards lower bits), in six doubling steps.
std::uint64_t spread_up(std::uint64_t seeds, std::uint64_t along) {
  for (int shift = 1; shift < 64; shift *= 2) {
    seeds |= along & (seeds << shift);
    along &= along << shift;
  }
  return seeds;
}
std::uint64_t spread_down(std::uint64_t seeds, std::uint64_t along) {
  for (int shift = 1; shift < 64; shift *= 2) {
    seeds |= along & (seeds >> shift);
    along &= along >> shift;
  }
  return seeds;
}

// The contiguous fill works on 64-pixel words of two bitmaps: "open"
// (matching and not yet filled; worked out a word at a time when the fill
// first reaches it) and "filled". A queued word takes every open pixel that
// touches a filled one, grows that along its open runs, and queues the
// neighbouring words its new pixels touch. Each word is queued at most once
// at a time, so the queue never holds more entries than the image has words,
// and every word taken from it fills at least one pixel or was already done.
class ContiguousFill {
 public:
  explicit ContiguousFill(const Image& image)
      : image_(image),
        width_(image.spec().width),
        height_(image.spec().height),
        stride_((static_cast<std::size_t>(width_) + 63) / 64),
        open_(stride_ * height_, 0),
        filled_(stride_ * height_, 0),
        ready_((static_cast<std::size_t>(height_) + 63) / 64, 0),
        queued_((open_.size() + 63) / 64, 0) {}

  void run(Output& output) {
    const std::int32_t x = image_.spec().x;
    const std::int32_t y = height_ - 1 - image_.spec().y;
    const std::size_t seed_word = y * stride_ + x / 64;
    const std::uint64_t seed_bit = std::uint64_t{1} << (x % 64);
    if ((open(seed_word) & seed_bit) != 0) fill_region(seed_word, seed_bit);  // else outside the selection
    paint_filled(output);
  }

 private:
  void fill_region(std::size_t seed_word, std::uint64_t seed_bit) {
    take(seed_word, seed_bit);
    while (!queue_.empty()) {
      const std::uint32_t word = queue_.back();
      queue_.pop_back();
      flag(queued_, word, false);
      take(word, open(word) & touching_filled(word));
    }
  }

  static bool flagged(const std::vector<std::uint64_t>& flags, std::size_t i) { return (flags[i >> 6] >> (i & 63)) & 1; }
  static void flag(std::vector<std::uint64_t>& flags, std::size_t i, bool on) {
    const std::uint64_t bit = std::uint64_t{1} << (i & 63);
    flags[i >> 6] = on ? flags[i >> 6] | bit : flags[i >> 6] & ~bit;
  }

  // A row's open bits are worked out all at once when the fill first
  // reaches the row: its pixels are read in order, which the memory system
  // streams, where word by word in the order of the fill they would come
  // from all over the image.
  std::uint64_t open(std::size_t word) {
    const std::size_t y = word / stride_;
    if (!flagged(ready_, y)) {
      flag(ready_, y, true);
      open_row(static_cast<std::int32_t>(y));
    }
    return open_[word];
  }

  void open_row(std::int32_t y) {
    const Row row = image_.row(y);
    std::uint64_t* words = open_.data() + static_cast<std::size_t>(y) * stride_;
    for (std::int32_t x = row.lo; x < row.hi;) {
      const std::int32_t x0 = x / 64 * 64;
      const std::int32_t to = std::min(x0 + 64, row.hi);
      std::uint64_t bits = 0;
      for (; x + 4 <= to; x += 4) bits |= std::uint64_t{image_.matches4(row, x)} << (x - x0);
      for (; x < to; ++x) bits |= std::uint64_t{image_.matches(row, x)} << (x - x0);
      words[x0 / 64] = bits;
    }
  }

  // Pixels of the word whose left, right, upper or lower neighbour is filled.
  std::uint64_t touching_filled(std::size_t word) const {
    const std::size_t column = word % stride_;
    const std::uint64_t f = filled_[word];
    std::uint64_t near = f << 1 | f >> 1;
    if (column > 0) near |= filled_[word - 1] >> 63;
    if (column + 1 < stride_) near |= filled_[word + 1] << 63;
    if (word >= stride_) near |= filled_[word - stride_];
    if (word + stride_ < filled_.size()) near |= filled_[word + stride_];
    return near;
  }

  // Fills the open runs of the word that hold a seed, then queues the
  // neighbours that have open pixels beside the new ones.
  void take(std::size_t word, std::uint64_t seeds) {
    if (seeds == 0) return;
    const std::uint64_t along = open_[word];
    const std::uint64_t fresh = spread_up(seeds, along) | spread_down(seeds, along);
    open_[word] &= ~fresh;
    filled_[word] |= fresh;

    const std::size_t column = word % stride_;
    if (column > 0 && (fresh & 1) != 0) offer(word - 1, std::uint64_t{1} << 63);
    if (column + 1 < stride_ && (fresh >> 63) != 0) offer(word + 1, 1);
    if (word >= stride_) offer(word - stride_, fresh);
    if (word + stride_ < open_.size()) offer(word + stride_, fresh);
  }

  void offer(std::size_t word, std::uint64_t beside) {
    if ((open(word) & beside) == 0 || flagged(queued_, word)) return;
    flag(queued_, word, true);
    queue_.push_back(static_cast<std::uint32_t>(word));
  }

  // The output is written once the region is known: each row is copied
  // from the input and its filled runs painted while it is in cache.
  void paint_filled(Output& output) const {
    for (std::int32_t y = 0; y < height_; ++y) {
      std::uint8_t* out = output.rows(y, y + 1);
      const std::uint64_t* words = filled_.data() + y * stride_;
      for (std::size_t i = 0; i < stride_; ++i) {
        if (words[i] != 0) image_.paint_bits(out, static_cast<std::int32_t>(i * 64), words[i]);
      }
    }
  }

  const Image& image_;
  std::int32_t width_;
  std::int32_t height_;
  std::size_t stride_;
  std::vector<std::uint64_t> open_;
  std::vector<std::uint64_t> filled_;
  std::vector<std::uint64_t> ready_;   // one bit a row
  std::vector<std::uint64_t> queued_;  // one bit a word
  std::vector<std::uint32_t> queue_;
};

void fill(const Image& image, Output& output) {
  if (image.spec().global) {
    fill_global(image, output);
  } else {
    ContiguousFill(image).run(output);
  }
}

}  // namespace

std::vector<std::uint8_t> bucket_fill(std::span<const std::uint8_t> pixels, const FillSpec& spec) {
  const Image image(pixels, spec);
  std::vector<std::uint8_t> reply;
  Output output(image, reply);
  fill(image, output);
  return reply;
}

void bucket_fill_into(std::span<const std::uint8_t> pixels, const FillSpec& spec, std::span<std::uint8_t> out) {
  const Image image(pixels, spec);
  Output output(image, out);
  fill(image, output);
}

}  // namespace ossel::core
