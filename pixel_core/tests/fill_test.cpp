// Bucket fill: exact fixtures, and random images against a plain
// implementation of the fill rule (straight copy, pixel stack, visited flags).

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "pixel_core/lib/fill.hpp"
#include "pixel_core/tests/counting_allocator.hpp"
#include "pixel_core/tests/packets.hpp"

namespace ossel::core::testing {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

struct FillCall {
  int width = 0;
  int height = 0;
  Bytes pixels;  // premultiplied, bottom row first
  int x = 0;
  int y = 0;
  Pixel colour{};
  double tolerance = 0;
  bool global = false;
  bool has_selection = false;
  int sel_x = 0, sel_y = 0, sel_w = 0, sel_h = 0;
  Bytes mask;

  std::vector<double> args() const {
    return {double(width), double(height), double(x), double(y), double(colour[0]), double(colour[1]),
            double(colour[2]), double(colour[3]), tolerance, global ? 1.0 : 0.0, has_selection ? 1.0 : 0.0,
            double(sel_x), double(sel_y), double(sel_w), double(sel_h)};
  }
  FillSpec spec() const {
    FillSpec s;
    s.width = width;
    s.height = height;
    s.x = x;
    s.y = y;
    s.colour = colour;
    s.tolerance = tolerance;
    s.global = global;
    s.has_selection = has_selection;
    s.selection = {sel_x, sel_y, sel_w, sel_h, mask};
    return s;
  }
};

// The fill through the packet entry; given in pieces with reply memory, as
// the page's fast channel calls it, it must give the same bytes.
Bytes core_fill(const FillCall& c) {
  const Bytes packet = call_packet("bucket_fill", c.args(), {c.pixels, c.mask});
  const NativeReply reply = dispatch_native_call(packet);
  EXPECT_TRUE(reply.ok) << reply.error;
  const NativeReply in_pieces = call_in_pieces(natural_pieces(packet));
  EXPECT_TRUE(in_pieces.in_reply_memory);
  EXPECT_EQ(in_pieces.bytes, reply.bytes);
  return reply.bytes;
}

// The fill written over its own input, as the web view's channel runs it.
Bytes in_place_fill(const FillCall& c) {
  Bytes pixels = c.pixels;
  bucket_fill_into(pixels, c.spec(), pixels);
  return pixels;
}

// The fill rule step by step, with nothing folded or optimised.
Bytes reference_fill(const FillCall& c) {
  const std::int64_t n = std::int64_t{c.width} * c.height;
  std::vector<std::array<int, 4>> straight(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &c.pixels[i * 4];
    if (p[3] == 0) {
      straight[i] = {0, 0, 0, 0};
      continue;
    }
    for (int ch = 0; ch < 3; ++ch) {
      straight[i][ch] = static_cast<int>(std::nearbyint(std::min(p[ch] * 255.0 / p[3], 255.0)));
    }
    straight[i][3] = p[3];
  }
  const auto seed = straight[(c.height - 1 - c.y) * c.width + c.x];
  const std::array<int, 4> fill_straight = {c.colour[0], c.colour[1], c.colour[2], c.colour[3]};
  Pixel fill_premultiplied;
  for (int ch = 0; ch < 3; ++ch) {
    fill_premultiplied[ch] = static_cast<std::uint8_t>(std::clamp(std::round(c.colour[ch] * (c.colour[3] / 255.0)), 0.0, 255.0));
  }
  fill_premultiplied[3] = c.colour[3];

  auto matches = [&](std::int64_t i) {
    if (c.has_selection) {
      const std::int64_t column = (i % c.width) - c.sel_x;
      const std::int64_t row = (c.height - 1 - i / c.width) - c.sel_y;
      if (column < 0 || column >= c.sel_w || row < 0 || row >= c.sel_h) return false;
      if (!c.mask.empty() && c.mask[row * c.sel_w + column] == 0) return false;
    }
    for (int ch = 0; ch < 4; ++ch) {
      if (std::abs(straight[i][ch] - seed[ch]) > c.tolerance) return false;
    }
    return true;
  };
  Bytes out = c.pixels;
  auto fill = [&](std::int64_t i) {
    straight[i] = fill_straight;
    std::memcpy(&out[i * 4], fill_premultiplied.data(), 4);
  };

  if (c.global) {
    for (std::int64_t i = 0; i < n; ++i) {
      if (matches(i)) fill(i);
    }
    return out;
  }
  std::vector<bool> visited(static_cast<std::size_t>(n));
  std::vector<std::int64_t> stack = {(c.height - 1 - c.y) * c.width + c.x};
  while (!stack.empty()) {
    const std::int64_t i = stack.back();
    if (visited[i]) {
      stack.pop_back();
      continue;
    }
    visited[i] = true;
    if (!matches(i)) {
      stack.pop_back();
      continue;
    }
    fill(i);
    if (i % c.width != 0) {
      stack.back() = i - 1;
    } else {
      stack.pop_back();
    }
    if (i % c.width < c.width - 1) stack.push_back(i + 1);
    if (i >= c.width) stack.push_back(i - c.width);
    if (i / c.width < c.height - 1) stack.push_back(i + c.width);
  }
  return out;
}

// An image from document rows (top first) of palette letters.
Bytes image(const std::vector<std::string>& rows, const std::map<char, Pixel>& palette) {
  const int h = static_cast<int>(rows.size());
  const int w = static_cast<int>(rows[0].size());
  Bytes out(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Pixel& p = palette.at(rows[y][x]);
      std::memcpy(&out[((h - 1 - y) * w + x) * 4], p.data(), 4);
    }
  }
  return out;
}

// Document rows of a result, '*' where the pixel holds `marker`.
std::vector<std::string> marked(const Bytes& px, int w, int h, const Pixel& marker) {
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string row;
    for (int x = 0; x < w; ++x) row += std::memcmp(&px[((h - 1 - y) * w + x) * 4], marker.data(), 4) == 0 ? '*' : '.';
    rows.push_back(row);
  }
  return rows;
}

const std::map<char, Pixel> palette = {
    {'a', {10, 20, 30, 255}}, {'b', {200, 100, 50, 255}}, {'c', {12, 20, 30, 255}}, {'t', {0, 0, 0, 0}},
    {'s', {90, 7, 200, 0}},   {'f', {0, 0, 0, 5}},        {'g', {1, 0, 0, 5}},
};
const Pixel red = {255, 0, 0, 255};

FillCall fixture(const std::vector<std::string>& rows, int x, int y) {
  FillCall c;
  c.width = static_cast<int>(rows[0].size());
  c.height = static_cast<int>(rows.size());
  c.pixels = image(rows, palette);
  c.x = x;
  c.y = y;
  c.colour = red;
  return c;
}

using Rows = std::vector<std::string>;

TEST(BucketFill, StraightValuesRoundHalvesToEven) {
  EXPECT_EQ(unpremultiply(1, 2), 128);  // 127.5
  EXPECT_EQ(unpremultiply(1, 6), 42);   // 42.5
  EXPECT_EQ(unpremultiply(3, 6), 128);  // 127.5
  EXPECT_EQ(unpremultiply(5, 6), 212);  // 212.5
  EXPECT_EQ(unpremultiply(200, 100), 255);
  for (unsigned a = 1; a < 256; ++a) {
    for (unsigned c = 0; c < 256; ++c) {
      ASSERT_EQ(unpremultiply(c, a), std::nearbyint(std::min(c * 255.0 / a, 255.0))) << c << "/" << a;
    }
  }
}

TEST(BucketFill, SeedIsInDocumentRowsAndRowsAreStoredBottomFirst) {
  FillCall c = fixture({"aab", "bbb"}, 0, 0);
  const Bytes out = core_fill(c);
  EXPECT_EQ(marked(out, 3, 2, red), (Rows{"**.", "..."}));
  // The top document row is the second half of the buffer.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), Bytes(c.pixels.begin(), c.pixels.begin() + 12));
  EXPECT_EQ(out, reference_fill(c));
}

TEST(BucketFill, DiagonalGapsDoNotConnect) {
  FillCall c = fixture({"aba", "bab", "aba"}, 1, 1);
  EXPECT_EQ(marked(core_fill(c), 3, 3, red), (Rows{"...", ".*.", "..."}));
  c.global = true;
  EXPECT_EQ(marked(core_fill(c), 3, 3, red), (Rows{"*.*", ".*.", "*.*"}));
}

TEST(BucketFill, ToleranceBounds) {
  FillCall c = fixture({"aacb", "cbba"}, 0, 0);
  EXPECT_EQ(marked(core_fill(c), 4, 2, red), (Rows{"**..", "...."}));
  c.tolerance = 1.9;  // a and c differ by 2 in red
  EXPECT_EQ(marked(core_fill(c), 4, 2, red), (Rows{"**..", "...."}));
  c.tolerance = 2;
  EXPECT_EQ(marked(core_fill(c), 4, 2, red), (Rows{"***.", "*..."}));
  c.global = true;
  EXPECT_EQ(marked(core_fill(c), 4, 2, red), (Rows{"***.", "*..*"}));
  c.tolerance = 255;
  EXPECT_EQ(marked(core_fill(c), 4, 2, red), (Rows{"****", "****"}));
  c.global = false;
  EXPECT_EQ(marked(core_fill(c), 4, 2, red), (Rows{"****", "****"}));
}

TEST(BucketFill, TransparentSeedIgnoresColourBytesUnderAlphaZero) {
  FillCall c = fixture({"tsfg", "stat"}, 0, 0);
  EXPECT_EQ(marked(core_fill(c), 4, 2, red), (Rows{"**..", "**.."}));
  // Alpha 5 is within a tolerance of 10; (1, 0, 0, 5) is red 51 straight.
  c.tolerance = 10;
  EXPECT_EQ(marked(core_fill(c), 4, 2, red), (Rows{"***.", "**.."}));
  c.global = true;
  EXPECT_EQ(marked(core_fill(c), 4, 2, red), (Rows{"***.", "**.*"}));
}

TEST(BucketFill, FillColourIsPremultiplied) {
  FillCall c = fixture({"ab"}, 0, 0);
  c.colour = {255, 128, 0, 128};
  EXPECT_EQ(core_fill(c), (Bytes{128, 64, 0, 128, 200, 100, 50, 255}));
  c.colour = {255, 128, 7, 0};  // alpha 0 erases
  EXPECT_EQ(core_fill(c), (Bytes{0, 0, 0, 0, 200, 100, 50, 255}));
}

TEST(BucketFill, SelectionLimitsTheFill) {
  FillCall c = fixture({"aaaa", "aaaa", "aaaa"}, 1, 1);
  c.has_selection = true;
  c.sel_x = 1;
  c.sel_y = 0;
  c.sel_w = 2;
  c.sel_h = 2;
  EXPECT_EQ(marked(core_fill(c), 4, 3, red), (Rows{".**.", ".**.", "...."}));
  c.mask = {1, 0, 1, 1};
  EXPECT_EQ(marked(core_fill(c), 4, 3, red), (Rows{".*..", ".**.", "...."}));
  c.global = true;
  EXPECT_EQ(marked(core_fill(c), 4, 3, red), (Rows{".*..", ".**.", "...."}));

  // A seed outside the selection leaves everything as it was.
  c.global = false;
  c.x = 0;
  EXPECT_EQ(core_fill(c), c.pixels);
  c.x = 2;
  c.y = 0;  // on a deselected mask byte
  EXPECT_EQ(core_fill(c), c.pixels);

  // A selection reaching past the image on the left and bottom.
  c.sel_x = -2;
  c.sel_y = 1;
  c.sel_w = 4;
  c.sel_h = 3;
  c.mask = {0, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1};
  c.x = 0;
  c.y = 2;
  EXPECT_EQ(marked(core_fill(c), 4, 3, red), (Rows{"....", "**..", "*..."}));
}

TEST(BucketFill, FillingWithThePresentColourTerminatesUnchanged) {
  FillCall c = fixture({"aab", "aba"}, 0, 1);
  c.colour = palette.at('a');
  EXPECT_EQ(core_fill(c), c.pixels);
  c.global = true;
  EXPECT_EQ(core_fill(c), c.pixels);
}

Pixel random_pixel(std::mt19937& rng) {
  // Few distinct values so regions form; alpha 0 pixels carry stray colour.
  static const std::uint8_t levels[] = {0, 1, 2, 6, 60, 127, 128, 200, 254, 255};
  std::uniform_int_distribution<int> pick(0, std::size(levels) - 1);
  const std::uint8_t a = levels[pick(rng)];
  Pixel p = {levels[pick(rng)], levels[pick(rng)], levels[pick(rng)], a};
  if (a != 0 && rng() % 2) {
    for (int ch = 0; ch < 3; ++ch) p[ch] = std::min(p[ch], a);  // mostly valid premultiplied
  }
  return p;
}

FillCall random_call(std::mt19937& rng, int max_side) {
  std::uniform_int_distribution<int> side(1, max_side);
  FillCall c;
  c.width = side(rng);
  c.height = side(rng);
  // Draw from a small palette of random pixels.
  std::vector<Pixel> colours(2 + rng() % 4);
  for (Pixel& p : colours) p = random_pixel(rng);
  c.pixels.resize(static_cast<std::size_t>(c.width) * c.height * 4);
  for (std::size_t i = 0; i < c.pixels.size(); i += 4) {
    std::memcpy(&c.pixels[i], colours[rng() % colours.size()].data(), 4);
  }
  c.x = static_cast<int>(rng() % c.width);
  c.y = static_cast<int>(rng() % c.height);
  c.colour = random_pixel(rng);
  const double tolerances[] = {0, 0.5, 1, 3.7, 40, 127.5, 200, 255};
  c.tolerance = tolerances[rng() % std::size(tolerances)];
  c.global = rng() % 3 == 0;
  c.has_selection = rng() % 2;
  if (c.has_selection) {
    c.sel_x = static_cast<int>(rng() % (c.width + 2)) - 1;
    c.sel_y = static_cast<int>(rng() % (c.height + 2)) - 1;
    c.sel_w = 1 + static_cast<int>(rng() % (c.width + 1));
    c.sel_h = 1 + static_cast<int>(rng() % (c.height + 1));
    if (rng() % 2) {
      c.mask.resize(static_cast<std::size_t>(c.sel_w) * c.sel_h);
      for (auto& m : c.mask) m = rng() % 4 != 0 ? static_cast<std::uint8_t>(1 + rng() % 255) : 0;
    }
  }
  return c;
}

TEST(BucketFill, MatchesTheRuleOnRandomImages) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 3000; ++round) {
    const FillCall c = random_call(rng, 12);
    const Bytes expected = reference_fill(c);
    ASSERT_EQ(core_fill(c), expected) << "round " << round;
    ASSERT_EQ(in_place_fill(c), expected) << "in place, round " << round;
  }
}

// The core keeps no state: calls from several threads at once give the
// same replies as one at a time.
TEST(BucketFill, ConcurrentCallsAgree) {
  std::mt19937 rng(5);
  std::vector<FillCall> calls;
  std::vector<Bytes> expected;
  for (int i = 0; i < 200; ++i) {
    calls.push_back(random_call(rng, 40));
    expected.push_back(reference_fill(calls.back()));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < calls.size(); ++i) {
        const NativeReply reply = call("bucket_fill", calls[i].args(), {calls[i].pixels, calls[i].mask});
        mismatches[t] += reply.bytes != expected[i];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Mostly opaque layers, wide enough for whole 64-pixel words, with colours
// a few steps either side of the tolerance.
TEST(BucketFill, MatchesTheRuleOnOpaqueImages) {
  std::mt19937 rng(77);
  for (int round = 0; round < 400; ++round) {
    FillCall c = random_call(rng, 150);
    const int base = static_cast<int>(rng() % 256);
    const int tolerance = static_cast<int>(rng() % 8);
    c.tolerance = tolerance + (round % 2 ? 0.5 : 0);
    for (std::size_t i = 0; i < c.pixels.size(); i += 4) {
      for (int ch = 0; ch < 3; ++ch) {
        c.pixels[i + ch] = static_cast<std::uint8_t>(std::clamp(base + static_cast<int>(rng() % 19) - 9, 0, 255));
      }
      c.pixels[i + 3] = rng() % 50 == 0 ? static_cast<std::uint8_t>(rng()) : 255;
    }
    const Bytes expected = reference_fill(c);
    ASSERT_EQ(core_fill(c), expected) << "round " << round;
    ASSERT_EQ(in_place_fill(c), expected) << "in place, round " << round;
  }
}

// Long winding corridors: a region that turns back on itself many times,
// which a fill has to follow pixel by pixel.
TEST(BucketFill, SerpentineCorridors) {
  for (int side : {7, 64, 65, 130}) {
    FillCall c;
    c.width = c.height = side;
    c.pixels.assign(static_cast<std::size_t>(side) * side * 4, 0);
    auto open = [&](int x, int y) { c.pixels[(static_cast<std::size_t>(side - 1 - y) * side + x) * 4 + 3] = 255; };
    // Serpentine: every other column open, joined alternately at top and bottom.
    for (int x = 0; x < side; x += 2) {
      for (int y = 0; y < side; ++y) open(x, y);
      if (x + 2 < side) open(x + 1, (x / 2) % 2 == 0 ? side - 1 : 0);
    }
    c.x = 0;
    c.y = 0;
    ASSERT_EQ(core_fill(c), reference_fill(c)) << "serpentine " << side;
    // The same corridors read across: rows instead of columns.
    FillCall t = c;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        std::memcpy(&t.pixels[(static_cast<std::size_t>(side - 1 - y) * side + x) * 4],
                    &c.pixels[(static_cast<std::size_t>(side - 1 - x) * side + y) * 4], 4);
    ASSERT_EQ(core_fill(t), reference_fill(t)) << "transposed " << side;
  }
}

// A comb of one-pixel teeth, where every word of the image is pending at
// once, stays within 3/8 of a byte a pixel of working memory, as the heap
// counts it.
TEST(BucketFill, WorkingMemoryStaysUnderAByteAPixel) {
  constexpr int side = 1024;
  FillCall c;
  c.width = c.height = side;
  c.pixels.assign(static_cast<std::size_t>(side) * side * 4, 0);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const bool open = y == 0 || y == side - 1 || x % 2 == 0;
      if (open) c.pixels[(static_cast<std::size_t>(y) * side + x) * 4 + 3] = 255;
    }
  }
  c.x = 0;
  c.y = 0;
  const Bytes expected = reference_fill(c);
  const HeapWatch watch;
  const Bytes reply = bucket_fill(c.pixels, c.spec());
  const std::size_t working = watch.peak_growth() - allocated_size(reply.data());
  std::printf("working memory of the comb fill: %.3f B/px\n", static_cast<double>(working) / (side * side));
  EXPECT_LE(working * 8, static_cast<std::size_t>(side) * side * 3);  // at most 3/8 of a byte a pixel
  EXPECT_EQ(reply, expected);
}

std::size_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * 4096;
}

// Runs in a child process whose address space is capped just above what
// it uses, so the 256 MiB reply cannot be had.
[[noreturn]] void mask_texture_without_memory() {
  const rlim_t cap = address_space_in_use() + (64u << 20);
  const rlimit limit{cap, cap};
  setrlimit(RLIMIT_AS, &limit);
  const NativeReply reply = call("mask_texture", {8192, 8192, 0, 0, 8192, 8192}, {Bytes{}});
  std::exit(!reply.ok && reply.error == "Native core out of memory" ? 0 : 1);
}

// Memory that cannot be had becomes a sentence, not the end of the process.
TEST(NativeCoreDeathTest, OutOfMemoryIsASentence) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(mask_texture_without_memory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ossel::core::testing
