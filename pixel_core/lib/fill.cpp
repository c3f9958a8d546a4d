#include "pixel_core/lib/fill.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// The fill never builds a straight copy of the image: a pixel's straight
// channels come from a 64 KiB table, and the tolerance test is folded into
// one window of premultiplied colour bytes per alpha value. The contiguous
// fill is a scanline fill over a one-bit-a-pixel "filled" map; since every
// pixel is tested before it is written and writes never change which pixels
// match, it paints exactly the 4-connected matching region of the seed.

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

// For each alpha, the premultiplied colour bytes whose straight values lie
// within the tolerance of the seed's, as lo … lo + span per channel.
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
      Window& w = by_alpha_[a];
      w.ok = std::abs(a - seed_alpha) <= t;
      for (int ch = 0; ch < 3 && w.ok; ++ch) {
        if (a == 0) {
          // Fully transparent pixels are (0, 0, 0, 0) whatever their colour bytes.
          w.ok = seed[ch] <= t;
          w.lo[ch] = 0;
          w.span[ch] = 255;
          continue;
        }
        const std::uint8_t* row = table.value[a];
        const auto first = std::partition_point(row, row + 256, [&](int v) { return v < seed[ch] - t; });
        const auto end = std::partition_point(row, row + 256, [&](int v) { return v <= seed[ch] + t; });
        w.ok = first < end;
        w.lo[ch] = static_cast<std::uint8_t>(first - row);
        w.span[ch] = static_cast<std::uint8_t>(end - first - 1);
      }
    }
  }

  bool operator()(const std::uint8_t* px) const {
    const Window& w = by_alpha_[px[3]];
    return w.ok & (static_cast<std::uint8_t>(px[0] - w.lo[0]) <= w.span[0]) &
           (static_cast<std::uint8_t>(px[1] - w.lo[1]) <= w.span[1]) &
           (static_cast<std::uint8_t>(px[2] - w.lo[2]) <= w.span[2]);
  }

 private:
  struct Window {
    std::uint8_t lo[3] = {};
    std::uint8_t span[3] = {};
    bool ok = false;
  };
  Window by_alpha_[256];
};

// One storage row as the fill sees it: the columns the selection allows and
// the mask bytes for them.
struct Row {
  std::uint8_t* pixels = nullptr;
  std::int64_t first_bit = 0;
  std::int32_t lo = 0;  // allowed columns lo … hi − 1
  std::int32_t hi = 0;
  const std::uint8_t* mask = nullptr;  // mask byte of column x at mask[x − mask_x]
  std::int32_t mask_x = 0;

  bool allows(std::int32_t x) const {
    return static_cast<std::uint32_t>(x - lo) < static_cast<std::uint32_t>(hi - lo) &&
           (mask == nullptr || mask[x - mask_x] != 0);
  }
};

class Image {
 public:
  Image(std::span<std::uint8_t> pixels, const FillSpec& spec)
      : pixels_(pixels.data()), spec_(spec), test_(seed_pixel(pixels, spec), spec.tolerance) {
    const auto& [r, g, b, a] = spec.colour;
    const std::uint8_t premultiplied[4] = {premultiply(r, a), premultiply(g, a), premultiply(b, a), a};
    std::memcpy(fill_, premultiplied, 4);
  }

  Row row(std::int32_t storage_row) const {
    Row row;
    row.pixels = pixels_ + static_cast<std::int64_t>(storage_row) * spec_.width * 4;
    row.first_bit = static_cast<std::int64_t>(storage_row) * spec_.width;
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

  bool matches(const Row& row, std::int32_t x) const { return row.allows(x) && test_(row.pixels + x * 4); }
  void paint(const Row& row, std::int32_t x) const { std::memcpy(row.pixels + x * 4, fill_, 4); }
  const ColourTest& test() const { return test_; }
  const FillSpec& spec() const { return spec_; }

 private:
  static const std::uint8_t* seed_pixel(std::span<std::uint8_t> pixels, const FillSpec& spec) {
    return pixels.data() + ((std::int64_t{spec.height} - 1 - spec.y) * spec.width + spec.x) * 4;
  }
  static std::uint8_t premultiply(unsigned c, unsigned a) { return static_cast<std::uint8_t>((c * a + 127) / 255); }

  std::uint8_t* pixels_;
  const FillSpec& spec_;
  ColourTest test_;
  std::uint8_t fill_[4] = {};
};

void fill_global(const Image& image) {
  const FillSpec& spec = image.spec();
  const ColourTest& test = image.test();
  for (std::int32_t y = 0; y < spec.height; ++y) {
    const Row row = image.row(y);
    if (row.mask == nullptr) {
      for (std::int32_t x = row.lo; x < row.hi; ++x) {
        if (test(row.pixels + x * 4)) image.paint(row, x);
      }
    } else {
      for (std::int32_t x = row.lo; x < row.hi; ++x) {
        if (row.mask[x - row.mask_x] != 0 && test(row.pixels + x * 4)) image.paint(row, x);
      }
    }
  }
}

// Pending scanline work: columns x1 … x2 of storage row y, reached from row
// y − dy. Sides are at most 32,768, so 16 bits hold each field.
struct Span {
  std::uint16_t x1;
  std::uint16_t x2;
  std::uint16_t y;
  std::int16_t dy;
};

// A stack of spans in fixed blocks (no copying as it grows) with a cap;
// a push beyond the cap is dropped and remembered, and the fill then
// recovers the lost work by rescanning its edge.
class SpanStack {
 public:
  static constexpr std::size_t block = 4096;

  explicit SpanStack(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

  void push(Span s) {
    if (size_ == limit_) {
      dropped_ = true;
      return;
    }
    if (size_ == blocks_.size() * block) blocks_.push_back(std::make_unique_for_overwrite<Span[]>(block));
    blocks_[size_ / block][size_ % block] = s;
    ++size_;
  }

  bool pop(Span& s) {
    if (size_ == 0) return false;
    --size_;
    s = blocks_[size_ / block][size_ % block];
    return true;
  }

  bool take_dropped() { return std::exchange(dropped_, false); }
  std::size_t peak_bytes() const { return blocks_.size() * block * sizeof(Span); }

 private:
  std::vector<std::unique_ptr<Span[]>> blocks_;
  std::size_t size_ = 0;
  std::size_t limit_;
  bool dropped_ = false;
};

class ContiguousFill {
 public:
  ContiguousFill(const Image& image, std::size_t span_limit)
      : image_(image),
        width_(image.spec().width),
        height_(image.spec().height),
        filled_((static_cast<std::size_t>(width_) * height_ + 63) / 64, 0),
        stack_(span_limit) {}

  void run() {
    const std::int32_t x = image_.spec().x;
    const std::int32_t y = height_ - 1 - image_.spec().y;
    if (!inside(image_.row(y), x)) return;
    start(x, y);
    while (stack_.take_dropped()) rescan();
  }

  std::size_t work_bytes() const { return filled_.size() * sizeof(std::uint64_t) + stack_.peak_bytes(); }

 private:
  bool is_filled(std::int64_t bit) const { return (filled_[bit >> 6] >> (bit & 63)) & 1; }

  bool inside(const Row& row, std::int32_t x) const {
    return image_.matches(row, x) && !is_filled(row.first_bit + x);
  }

  void set(const Row& row, std::int32_t x) {
    const std::int64_t bit = row.first_bit + x;
    filled_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    image_.paint(row, x);
  }

  void push(std::int32_t x1, std::int32_t x2, std::int32_t y, std::int32_t dy) {
    if (y < 0 || y >= height_) return;
    stack_.push({static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(x2), static_cast<std::uint16_t>(y),
                 static_cast<std::int16_t>(dy)});
  }

  // Fills the region around (x, y), which must be inside.
  void start(std::int32_t x, std::int32_t y) {
    push(x, x, y, 1);
    push(x, x, y - 1, -1);
    drain();
  }

  void drain() {
    Span s;
    while (stack_.pop(s)) {
      const std::int32_t y = s.y;
      const std::int32_t dy = s.dy;
      std::int32_t x1 = s.x1;
      const std::int32_t x2 = s.x2;
      const Row row = image_.row(y);
      std::int32_t x = x1;
      if (inside(row, x)) {
        while (inside(row, x - 1)) {
          set(row, x - 1);
          --x;
        }
        if (x < x1) push(x, x1 - 1, y - dy, -dy);
      }
      while (x1 <= x2) {
        while (inside(row, x1)) {
          set(row, x1);
          ++x1;
        }
        if (x1 > x) push(x, x1 - 1, y + dy, dy);
        if (x1 - 1 > x2) push(x2 + 1, x1 - 1, y - dy, -dy);
        ++x1;
        while (x1 < x2 && !inside(row, x1)) ++x1;
        x = x1;
      }
    }
  }

  // Restarts the fill from every filled pixel with an unfilled matching
  // neighbour; only needed after the span stack overflowed.
  void rescan() {
    for (std::size_t word = 0; word < filled_.size(); ++word) {
      for (std::uint64_t bits = filled_[word]; bits != 0; bits &= bits - 1) {
        const std::int64_t bit = static_cast<std::int64_t>(word * 64) + std::countr_zero(bits);
        const auto y = static_cast<std::int32_t>(bit / width_);
        const auto x = static_cast<std::int32_t>(bit % width_);
        const std::int32_t neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& [nx, ny] : neighbours) {
          if (ny >= 0 && ny < height_ && inside(image_.row(ny), nx)) start(nx, ny);
        }
      }
    }
  }

  const Image& image_;
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint64_t> filled_;
  SpanStack stack_;
};

std::size_t default_span_limit(const FillSpec& spec) {
  // Seven eighths of a byte a pixel: the filled map takes the other eighth.
  const std::size_t pixels = static_cast<std::size_t>(spec.width) * spec.height;
  return std::max<std::size_t>(SpanStack::block, pixels * 7 / 8 / sizeof(Span) / SpanStack::block * SpanStack::block);
}

}  // namespace

FillStats bucket_fill(std::span<std::uint8_t> pixels, const FillSpec& spec, std::size_t span_limit) {
  const Image image(pixels, spec);
  if (spec.global) {
    fill_global(image);
    return {};
  }
  ContiguousFill fill(image, span_limit != 0 ? span_limit : default_span_limit(spec));
  fill.run();
  return {fill.work_bytes()};
}

}  // namespace ossel::core
