// Exact outputs of the paper, curve and mask operations on small fixtures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "pixel_core/lib/masks.hpp"
#include "pixel_core/tests/packets.hpp"

namespace ossel::core::testing {
namespace {

Bytes ok_bytes(const NativeReply& reply) {
  EXPECT_TRUE(reply.ok) << reply.error;
  return reply.bytes;
}

std::uint64_t fnv1a(const Bytes& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

TEST(Paper, SizeIs256AsALittleEndianFloat) {
  EXPECT_EQ(ok_bytes(call("paper_size", {})), (Bytes{0, 0, 0, 0, 0, 0, 0x70, 0x40}));
}

TEST(Paper, TextureIsGreyOpaqueFullRangeAndPinned) {
  const Bytes texture = ok_bytes(call("paper_texture", {}));
  ASSERT_EQ(texture.size(), 262'144u);
  EXPECT_EQ(ok_bytes(call("paper_texture", {})), texture);
  std::uint8_t lo = 255;
  std::uint8_t hi = 0;
  for (std::size_t i = 0; i < texture.size(); i += 4) {
    ASSERT_EQ(texture[i + 3], 255) << i;
    ASSERT_EQ(texture[i], texture[i + 1]) << i;
    ASSERT_EQ(texture[i], texture[i + 2]) << i;
    lo = std::min(lo, texture[i]);
    hi = std::max(hi, texture[i]);
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 255);
  // The generator's bytes, checked once against an independent
  // implementation of the same formulas.
  EXPECT_EQ((Bytes(texture.begin(), texture.begin() + 8)), (Bytes{0x91, 0x91, 0x91, 0xff, 0x4f, 0x4f, 0x4f, 0xff}));
  EXPECT_EQ(fnv1a(texture), 0xe9c0951165910338ull);
}

std::vector<Point> curve(const std::vector<std::pair<double, double>>& points, int samples) {
  const Bytes reply = ok_bytes(call("catmull_rom", {static_cast<double>(samples)}, {points_bytes(points)}));
  EXPECT_EQ(reply.size() % 16, 0u);
  const PointList list(reply);
  std::vector<Point> out;
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back(list[i]);
  return out;
}

TEST(CatmullRom, OnePointIsReturnedAlone) {
  const auto out = curve({{3.25, -7.5}}, 16);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].x, 3.25);
  EXPECT_EQ(out[0].y, -7.5);
}

TEST(CatmullRom, OneSamplePerSegmentGivesTheInputPoints) {
  const std::vector<std::pair<double, double>> in = {{0.1, 0.2}, {10.3, -4.7}, {20.9, 13.1}, {-5.5, 8.25}};
  const auto out = curve(in, 1);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out[0].x, in[0].first);
  EXPECT_EQ(out[0].y, in[0].second);
  for (std::size_t i = 1; i < in.size(); ++i) {
    EXPECT_NEAR(out[i].x, in[i].first, 1e-12);
    EXPECT_NEAR(out[i].y, in[i].second, 1e-12);
  }
}

TEST(CatmullRom, TwoPointsGiveAnUnevenlySpacedSegment) {
  const auto out = curve({{0, 0}, {8, 4}}, 8);
  ASSERT_EQ(out.size(), 9u);
  std::vector<double> steps;
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(out[i].y, out[i].x / 2, 1e-12);  // on the segment
    if (i > 0) steps.push_back(out[i].x - out[i - 1].x);
  }
  EXPECT_NEAR(out.back().x, 8, 1e-12);
  EXPECT_LT(steps.front(), steps[3]);  // closer together near both ends
  EXPECT_LT(steps.back(), steps[4]);
}

TEST(CatmullRom, ExactValuesAtHalfway) {
  // Segment 1 of (0, 0), (1, 0), (2, 0): A = B = 0, C = 1, D = 2; at t = 0.5
  // the polynomial gives 0.4375 exactly.
  const auto out = curve({{0, 0}, {1, 1}, {2, 2}}, 2);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[1].x, 0.4375);
  EXPECT_EQ(out[2].x, 1.0);
  EXPECT_EQ(out[3].x, 1.5625);  // A = 0, B = 1, C = D = 2
  EXPECT_EQ(out[4].x, 2.0);
}

TEST(BlankRgba, TransparentWhiteOrOther) {
  auto blank = [](const Bytes& px, int w, int h) {
    return ok_bytes(call("blank_rgba", {static_cast<double>(w), static_cast<double>(h)}, {px}));
  };
  EXPECT_EQ(blank(Bytes(4 * 6, 0), 3, 2), Bytes{1});
  Bytes stray(4 * 6, 0);
  for (std::size_t i = 0; i < stray.size(); i += 4) stray[i] = stray[i + 1] = 200;
  EXPECT_EQ(blank(stray, 3, 2), Bytes{1});
  EXPECT_EQ(blank(Bytes(4 * 6, 255), 3, 2), Bytes{2});
  Bytes almost_white(4 * 6, 255);
  almost_white[4 * 4 + 3] = 254;
  EXPECT_EQ(blank(almost_white, 3, 2), Bytes{0});
  Bytes half(4 * 6, 0);
  std::fill(half.begin(), half.begin() + 12, 255);
  EXPECT_EQ(blank(half, 3, 2), Bytes{0});
  // A difference in the very last pixel of a large layer, past any block.
  Bytes late(4 * 1000 * 3, 0);
  late[late.size() - 1] = 1;
  EXPECT_EQ(blank(late, 1000, 3), Bytes{0});
  late[late.size() - 1] = 0;
  EXPECT_EQ(blank(late, 1000, 3), Bytes{1});
}

TEST(AlphaBytes, EmptyMaskIsOpaqueBlackEverywhere) {
  const Bytes out = ok_bytes(call("alpha_bytes", {3, 2}, {Bytes{}}));
  Bytes expected(24, 0);
  for (std::size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
  EXPECT_EQ(out, expected);
}

TEST(AlphaBytes, TopMaskRowLandsInTheLastReplyRow) {
  const Bytes out = ok_bytes(call("alpha_bytes", {3, 2}, {Bytes{1, 7, 0, 0, 0, 0}}));
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0}));
}

// Alpha bytes of a W × H RGBA reply as document rows (top first).
std::vector<std::string> alpha_rows(const Bytes& rgba, int w, int h) {
  std::vector<std::string> rows;
  for (int y = 0; y < h; ++y) {
    std::string row;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t a = rgba[((h - 1 - y) * w + x) * 4 + 3];
      row += a == 255 ? '#' : a == 0 ? '.' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(MaskTexture, PlacesTheMaskAndClipsItToTheCanvas) {
  // 3 × 2 mask
  //   # . #
  //   . # #
  const Bytes mask = {1, 0, 1, 0, 1, 1};
  using Rows = std::vector<std::string>;
  const struct {
    double x, y;
    Rows expected;
  } cases[] = {
      {1, 1, {".....", ".#.#.", "..##.", "....."}},
      {-2, 0, {"#....", "#....", ".....", "....."}},  // first two columns dropped
      {3, 3, {".....", ".....", ".....", "...#."}},
      {0, -1, {".##..", ".....", ".....", "....."}},
      {5, 0, {".....", ".....", ".....", "....."}},   // right of the canvas
      {-3, -2, {".....", ".....", ".....", "....."}},  // above and left
  };
  for (const auto& c : cases) {
    const Bytes out = ok_bytes(call("mask_texture", {5, 4, c.x, c.y, 3, 2}, {mask}));
    ASSERT_EQ(out.size(), 5u * 4 * 4);
    EXPECT_EQ(alpha_rows(out, 5, 4), c.expected) << c.x << "," << c.y;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i % 4 != 3) {
        ASSERT_EQ(out[i], 0);
      }
    }
  }
}

TEST(CropMask, CopiesRowsUnchanged) {
  const Bytes source = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 4 × 3
  EXPECT_EQ(ok_bytes(call("crop_mask", {4, 1, 1, 2, 2}, {source})), (Bytes{6, 7, 10, 11}));
  EXPECT_EQ(ok_bytes(call("crop_mask", {4, 0, 0, 4, 3}, {source})), source);
  EXPECT_EQ(ok_bytes(call("crop_mask", {4, 3, 2, 1, 1}, {source})), Bytes{12});
}

TEST(IntersectMasks, CombinesTwoSelections) {
  // A: 3 × 2 at (0, 0); B: 2 × 2 at (1, 0); R = (1, 0, 2, 2).
  const Bytes a = {0, 5, 1, 1, 1, 0};
  const Bytes b = {1, 0, 9, 1};
  auto intersect = [](const Bytes& ma, const Bytes& mb, std::vector<double> r) {
    std::vector<double> args = r;
    for (double v : {0.0, 0.0, 3.0, 2.0, 1.0, 0.0, 2.0, 2.0}) args.push_back(v);
    return ok_bytes(call("intersect_masks", args, {ma, mb}));
  };
  EXPECT_EQ(intersect(a, b, {1, 0, 2, 2}), (Bytes{1, 0, 1, 0}));
  EXPECT_EQ(intersect(Bytes{}, b, {1, 0, 2, 2}), (Bytes{1, 0, 1, 1}));   // B cut to R as 0/1
  EXPECT_EQ(intersect(a, Bytes{}, {1, 0, 2, 2}), (Bytes{1, 1, 1, 0}));
  EXPECT_EQ(intersect(Bytes{}, Bytes{}, {1, 0, 2, 2}), (Bytes{1, 1, 1, 1}));
  EXPECT_EQ(intersect(a, b, {2, 1, 1, 1}), Bytes{});                     // disjoint inside R
  EXPECT_EQ(intersect(Bytes{}, Bytes{0, 0, 0, 1}, {1, 0, 1, 2}), Bytes{});  // B selects nothing in R
  EXPECT_EQ(intersect(Bytes{}, Bytes{0, 0, 0, 1}, {2, 1, 1, 1}), Bytes{1});
}

// The rasteriser exactly as the rule reads: every edge tested on every row.
Bytes reference_polygon(int bx, int by, int w, int h, const std::vector<std::pair<double, double>>& pts) {
  Bytes out(static_cast<std::size_t>(w) * h, 0);
  struct X {
    double x;
    int dir;
  };
  for (int i = 0; i < h; ++i) {
    const double ys = (by + i) + 0.5;
    std::vector<X> xs;
    for (std::size_t k = 0; k < pts.size(); ++k) {
      const auto [x0, y0] = pts[k];
      const auto [x1, y1] = pts[(k + 1) % pts.size()];
      if ((ys >= y0) != (ys >= y1)) xs.push_back({(x1 - x0) * (ys - y0) / (y1 - y0) + x0, y1 > y0 ? 1 : -1});
    }
    std::stable_sort(xs.begin(), xs.end(), [](const X& l, const X& r) { return l.x < r.x; });
    int winding = 0;
    for (std::size_t k = 0; k < xs.size(); ++k) {
      winding += xs[k].dir;
      if (winding == 0 || k + 1 == xs.size()) continue;
      const int from = static_cast<int>(std::max(std::ceil(xs[k].x - bx - 0.5), 0.0));
      const int to = static_cast<int>(std::min(std::ceil(xs[k + 1].x - bx - 0.5), static_cast<double>(w)));
      for (int j = from; j < to; ++j) out[static_cast<std::size_t>(i) * w + j] = 1;
    }
  }
  return out;
}

Bytes polygon(int bx, int by, int w, int h, const std::vector<std::pair<double, double>>& pts) {
  return ok_bytes(call("polygon_mask", {double(bx), double(by), double(w), double(h)}, {points_bytes(pts)}));
}

std::vector<std::string> mask_rows(const Bytes& mask, int w) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < mask.size(); i += w) {
    std::string row;
    for (int j = 0; j < w; ++j) row += mask[i + j] ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(PolygonMask, SquareAndBox) {
  const std::vector<std::pair<double, double>> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  EXPECT_EQ(polygon(0, 0, 4, 4, square), Bytes(16, 1));
  EXPECT_EQ(mask_rows(polygon(0, 0, 5, 5, square), 5),
            (std::vector<std::string>{"####.", "####.", "####.", "####.", "....."}));
  // Clipped on every side by a smaller box that starts inside it.
  EXPECT_EQ(polygon(1, 1, 2, 2, square), Bytes(4, 1));
  EXPECT_EQ(mask_rows(polygon(-2, 2, 4, 3, square), 4), (std::vector<std::string>{"..##", "..##", "...."}));
}

TEST(PolygonMask, DegenerateInputsSetNothing) {
  EXPECT_EQ(polygon(0, 0, 4, 4, {{1, 1}}), Bytes(16, 0));
  EXPECT_EQ(polygon(0, 0, 4, 4, {{0, 0}, {4, 4}}), Bytes(16, 0));
  EXPECT_EQ(polygon(0, 0, 4, 4, {{0, 0}, {2, 2}, {4, 4}}), Bytes(16, 0));
  EXPECT_EQ(polygon(0, 0, 4, 4, {{0, 1}, {4, 1}, {2, 1}}), Bytes(16, 0));
}

TEST(PolygonMask, WindingCases) {
  // Figure eight: both lobes are filled although they wind opposite ways.
  const auto eight = mask_rows(polygon(0, 0, 8, 8, {{0, 0}, {8, 8}, {8, 0}, {0, 8}}), 8);
  EXPECT_EQ(eight[3], "###.####");
  EXPECT_EQ(eight[4], "###.####");

  // Five-pointed star as one self-crossing path: the centre winds twice.
  std::vector<std::pair<double, double>> star;
  for (int k = 0; k < 5; ++k) {
    const double angle = -std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
    star.push_back({10 + 9 * std::cos(angle), 10 + 9 * std::sin(angle)});
  }
  const Bytes star_mask = polygon(0, 0, 20, 20, star);
  EXPECT_EQ(star_mask[10 * 20 + 10], 1);
  EXPECT_EQ(star_mask, reference_polygon(0, 0, 20, 20, star));

  // Traced twice in the same direction: the same pixels as once.
  auto twice = star;
  twice.insert(twice.end(), star.begin(), star.end());
  EXPECT_EQ(polygon(0, 0, 20, 20, twice), star_mask);
}

TEST(PolygonMask, MatchesTheRuleOnRandomPolygons) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-6, 26);
  std::uniform_int_distribution<int> count(1, 40);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<double, double>> pts(static_cast<std::size_t>(count(rng)));
    for (auto& [x, y] : pts) {
      // Half the rounds on whole and half pixels, where ties and vertices on
      // scan lines happen.
      x = round % 2 ? std::round(coord(rng) * 2) / 2 : coord(rng);
      y = round % 2 ? std::round(coord(rng) * 2) / 2 + (round % 4 == 1 ? 0.5 : 0) : coord(rng);
    }
    const int bx = round % 5 - 2;
    const int by = round % 3 - 1;
    ASSERT_EQ(polygon(bx, by, 21, 17, pts), reference_polygon(bx, by, 21, 17, pts)) << "round " << round;
  }
  // Many edges on every row, crossing at shared columns and beyond the box.
  for (int round = 0; round < 20; ++round) {
    std::vector<std::pair<double, double>> pts(2000);
    for (auto& [x, y] : pts) {
      x = round % 2 ? std::round(coord(rng)) : coord(rng) * 3 - 30;
      y = round % 2 ? std::round(coord(rng)) + 0.5 : coord(rng);
    }
    ASSERT_EQ(polygon(-3, -2, 29, 31, pts), reference_polygon(-3, -2, 29, 31, pts)) << "dense round " << round;
  }
}

// Masks big enough to be scanned by several threads sharing out the bands
// of rows, with chunks of edges worked through blocks of rows: zig-zags
// whose edges span every row, at steep and crossing slopes, or start and
// end at random rows, a box so wide that a block holds few rows, and a
// polygon far below the top of the box.
TEST(PolygonMask, MatchesTheRuleOnLargeMasks) {
  std::mt19937 rng(11);
  struct Case {
    const char* name;
    int bx, by, w, h;
    std::vector<std::pair<double, double>> pts;
  };
  std::vector<Case> cases;
  for (const bool crossing : {false, true}) {
    std::vector<std::pair<double, double>> pts(6000);
    for (std::size_t k = 0; k < pts.size(); ++k) {
      const double t = (k + 0.37) / pts.size();
      pts[k] = {(crossing && k % 2 ? 1 - t : t) * 300 - 10, k % 2 ? 905.0 : -7.0};
    }
    cases.push_back({crossing ? "crossing zig-zag" : "steep zig-zag", -3, -5, 290, 900, pts});
  }
  // Steep edges that start and end inside blocks of rows.
  std::vector<std::pair<double, double>> ragged(6000);
  std::uniform_real_distribution<double> high(-5, 300), low(600, 905);
  for (std::size_t k = 0; k < ragged.size(); ++k) ragged[k] = {k * 0.04 + 3, k % 2 ? low(rng) : high(rng)};
  cases.push_back({"ragged steep zig-zag", 0, 0, 250, 900, ragged});
  std::vector<std::pair<double, double>> wide(3000);
  std::uniform_real_distribution<double> wx(-50, 32818), wy(-3, 40);
  for (auto& [x, y] : wide) x = wx(rng), y = wy(rng);
  cases.push_back({"wide", 0, 0, 32768, 37, wide});
  // Far below the top of the box: bands without edges come first.
  std::vector<std::pair<double, double>> below(40000);
  std::uniform_real_distribution<double> bx(0, 200), by(150, 550);
  for (auto& [x, y] : below) x = std::round(bx(rng) * 2) / 2, y = std::round(by(rng) * 2) / 2;
  cases.push_back({"below", -1, -900, 210, 1500, below});
  for (const Case& c : cases) {
    EXPECT_EQ(polygon(c.bx, c.by, c.w, c.h, c.pts), reference_polygon(c.bx, c.by, c.w, c.h, c.pts)) << c.name;
  }
}

}  // namespace
}  // namespace ossel::core::testing
