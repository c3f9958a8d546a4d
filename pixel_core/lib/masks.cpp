#include "pixel_core/lib/masks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pixel_core/lib/bytes.hpp"

namespace ossel::core {

std::uint8_t blank_rgba(std::span<const std::uint8_t> pixels) {
  // Whole blocks are folded without branches, and the scan stops at the
  // first block that is neither all transparent nor all white.
  constexpr std::size_t block = 64;
  const std::size_t count = pixels.size() / 4;
  bool transparent = true;
  bool white = true;
  for (std::size_t start = 0; start < count; start += block) {
    const std::size_t end = std::min(count, start + block);
    std::uint32_t any_alpha = 0;
    std::uint32_t all_bits = 0xFFFFFFFFu;
    for (std::size_t i = start; i < end; ++i) {
      std::uint32_t px;
      std::memcpy(&px, pixels.data() + i * 4, 4);
      any_alpha |= px & 0xFF000000u;
      all_bits &= px;
    }
    transparent = transparent && any_alpha == 0;
    white = white && all_bits == 0xFFFFFFFFu;
    if (!transparent && !white) return blank_other;
  }
  return transparent ? blank_transparent : blank_white;
}

std::vector<std::uint8_t> mask_texture(std::int32_t canvas_w, std::int32_t canvas_h, const MaskRect& selection) {
  std::vector<std::uint8_t> out = zeroed_bytes(static_cast<std::size_t>(canvas_w) * canvas_h * 4);
  const std::int64_t j0 = std::max<std::int64_t>(0, -std::int64_t{selection.x});
  const std::int64_t j1 = std::min<std::int64_t>(selection.w, std::int64_t{canvas_w} - selection.x);
  if (j0 >= j1) return out;
  constexpr std::uint32_t opaque_black = 0xFF000000u;  // alpha is the last byte
  for (std::int64_t i = 0; i < selection.h; ++i) {
    const std::int64_t cy = std::int64_t{selection.y} + i;
    if (cy < 0 || cy >= canvas_h) continue;
    // Mask column j lands on canvas column x + j of storage row H − 1 − cy.
    std::uint8_t* dst = out.data() + ((canvas_h - 1 - cy) * canvas_w + selection.x + j0) * 4;
    const std::int64_t count = j1 - j0;
    if (selection.mask.empty()) {
      for (std::int64_t j = 0; j < count; ++j) std::memcpy(dst + j * 4, &opaque_black, 4);
    } else {
      const std::uint8_t* mask = selection.mask.data() + i * selection.w + j0;
      for (std::int64_t j = 0; j < count; ++j) {
        const std::uint32_t px = mask[j] != 0 ? opaque_black : 0;
        std::memcpy(dst + j * 4, &px, 4);
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> alpha_bytes(std::int32_t w, std::int32_t h, std::span<const std::uint8_t> mask) {
  return mask_texture(w, h, MaskRect{0, 0, w, h, mask});
}

std::vector<std::uint8_t> crop_mask(std::span<const std::uint8_t> source, std::int32_t source_w, std::int32_t x,
                                    std::int32_t y, std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> out = zeroed_bytes(static_cast<std::size_t>(w) * h);
  for (std::int64_t i = 0; i < h; ++i) {
    std::memcpy(out.data() + i * w, source.data() + (y + i) * source_w + x, static_cast<std::size_t>(w));
  }
  return out;
}

std::vector<std::uint8_t> intersect_masks(const MaskRect& box, const MaskRect& a, const MaskRect& b) {
  std::vector<std::uint8_t> out = zeroed_bytes(static_cast<std::size_t>(box.w) * box.h);
  auto row_of = [&box](const MaskRect& m, std::int64_t i) -> const std::uint8_t* {
    if (m.mask.empty()) return nullptr;
    return m.mask.data() + (std::int64_t{box.y} + i - m.y) * m.w + (std::int64_t{box.x} - m.x);
  };
  std::uint8_t any = 0;
  for (std::int64_t i = 0; i < box.h; ++i) {
    std::uint8_t* dst = out.data() + i * box.w;
    const std::uint8_t* ra = row_of(a, i);
    const std::uint8_t* rb = row_of(b, i);
    if (ra == nullptr && rb == nullptr) {
      std::memset(dst, 1, static_cast<std::size_t>(box.w));
      any = 1;
      continue;
    }
    if (ra == nullptr) std::swap(ra, rb);
    if (rb == nullptr) {
      for (std::int32_t j = 0; j < box.w; ++j) any |= dst[j] = ra[j] != 0;
    } else {
      for (std::int32_t j = 0; j < box.w; ++j) any |= dst[j] = (ra[j] != 0) & (rb[j] != 0);
    }
  }
  if (any == 0) out.clear();
  return out;
}

namespace {

struct Edge {
  double x0, y0, x1, y1;
  std::int32_t first_row;  // rows of the box whose scan line the edge crosses:
  std::int32_t end_row;    // first_row … end_row − 1
  std::int32_t index;      // position in the polygon, for the stable order
};

struct Crossing {
  double x;
  std::int32_t index;
  std::int32_t direction;
  bool operator<(const Crossing& other) const { return x < other.x || (x == other.x && index < other.index); }
};

double scan_line(const MaskRect& box, std::int32_t row) { return static_cast<double>(box.y + row) + 0.5; }

// ⌈v⌉ for |v| well inside the 64-bit range, without a libm call.
double ceiling(double v) {
  const auto t = static_cast<double>(static_cast<std::int64_t>(v));
  return t < v ? t + 1 : t;
}

// The first row of the box whose scan line is at or below `limit`
// (ys ≥ limit), clamped to 0 … box.h.
std::int32_t first_row_from(const MaskRect& box, double limit) {
  const double guess = ceiling(limit - 0.5 - box.y);
  std::int32_t row = static_cast<std::int32_t>(std::clamp(guess, 0.0, static_cast<double>(box.h)));
  while (row < box.h && scan_line(box, row) < limit) ++row;
  while (row > 0 && scan_line(box, row - 1) >= limit) --row;
  return row;
}

}  // namespace

std::vector<std::uint8_t> polygon_mask(const MaskRect& box, const PointList& points) {
  std::vector<std::uint8_t> out = zeroed_bytes(static_cast<std::size_t>(box.w) * box.h);
  const std::size_t n = points.size();

  // An edge crosses the scan line ys when exactly one of ys ≥ y0 and ys ≥ y1
  // holds, i.e. min(y0, y1) ≤ ys < max(y0, y1): a run of rows per edge.
  std::vector<Edge> edges;
  edges.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Point p = points[k];
    const Point q = points[(k + 1) % n];
    if (p.y == q.y) continue;
    Edge e{p.x, p.y, q.x, q.y, 0, 0, static_cast<std::int32_t>(k)};
    e.first_row = first_row_from(box, std::min(p.y, q.y));
    e.end_row = first_row_from(box, std::max(p.y, q.y));
    if (e.first_row < e.end_row) edges.push_back(e);
  }
  // Edges in order of their first row (a counting sort: rows are few).
  std::vector<std::int32_t> starts(static_cast<std::size_t>(box.h) + 1, 0);
  for (const Edge& e : edges) ++starts[e.first_row + 1];
  for (std::size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
  std::vector<Edge> by_row(edges.size());
  for (const Edge& e : edges) by_row[starts[e.first_row]++] = e;
  edges.swap(by_row);

  std::vector<const Edge*> active;
  std::vector<Crossing> crossings;
  std::size_t next = 0;
  for (std::int32_t i = 0; i < box.h; ++i) {
    std::erase_if(active, [i](const Edge* e) { return e->end_row <= i; });
    for (; next < edges.size() && edges[next].first_row == i; ++next) active.push_back(&edges[next]);
    if (active.empty()) {
      if (next == edges.size()) break;
      i = edges[next].first_row - 1;
      continue;
    }

    const double ys = scan_line(box, i);
    crossings.clear();
    for (const Edge* e : active) {
      const double xc = (e->x1 - e->x0) * (ys - e->y0) / (e->y1 - e->y0) + e->x0;
      crossings.push_back({xc, e->index, e->y1 > e->y0 ? 1 : -1});
    }
    std::sort(crossings.begin(), crossings.end());

    std::uint8_t* row = out.data() + static_cast<std::size_t>(i) * box.w;
    std::int32_t winding = 0;
    for (std::size_t k = 0; k + 1 < crossings.size(); ++k) {
      winding += crossings[k].direction;
      if (winding == 0) continue;
      const double from = std::max(ceiling(crossings[k].x - box.x - 0.5), 0.0);
      const double to = std::min(ceiling(crossings[k + 1].x - box.x - 0.5), static_cast<double>(box.w));
      if (from < to) {
        std::memset(row + static_cast<std::size_t>(from), 1, static_cast<std::size_t>(to - from));
      }
    }
  }
  return out;
}

}  // namespace ossel::core
