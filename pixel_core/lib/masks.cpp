#include "pixel_core/lib/masks.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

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

// ⌈v⌉ clamped to 0 … width.
std::int32_t clamped_ceiling(double v, double width) {
  const double c = std::clamp(v, -1.0, width);
  const auto t = static_cast<std::int32_t>(c);
  return std::max(t + (static_cast<double>(t) < c), 0);
}

// The edges that cross some scan line of the current band of rows, one
// array per field, so that a row's crossings are worked out in one
// vectorised pass.
struct ActiveEdges {
  std::vector<double> y0, slope, x0, dx, dy;
  std::vector<std::int32_t> direction, first_row, end_row;
  std::vector<std::int32_t> column, weight;  // of the current row

  std::size_t size() const { return y0.size(); }
  void reserve(std::size_t n) {
    for (auto* v : {&y0, &slope, &x0, &dx, &dy}) v->reserve(n);
    for (auto* v : {&direction, &first_row, &end_row, &column, &weight}) v->reserve(n);
  }
  void add(const Edge& e) {
    const double dx_ = e.x1 - e.x0;
    const double dy_ = e.y1 - e.y0;
    y0.push_back(e.y0);
    slope.push_back(dx_ / dy_);
    x0.push_back(e.x0);
    dx.push_back(dx_);
    dy.push_back(dy_);
    direction.push_back(e.y1 > e.y0 ? 1 : -1);
    first_row.push_back(e.first_row);
    end_row.push_back(e.end_row);
    column.push_back(0);
    weight.push_back(0);
  }
  // Drops the edges that end before `row`; their order does not matter.
  void retire(std::int32_t row) {
    for (std::size_t k = 0; k < size();) {
      if (end_row[k] > row) {
        ++k;
        continue;
      }
      for (auto* v : {&y0, &slope, &x0, &dx, &dy}) {
        (*v)[k] = v->back();
        v->pop_back();
      }
      for (auto* v : {&direction, &first_row, &end_row, &column, &weight}) {
        (*v)[k] = v->back();
        v->pop_back();
      }
    }
  }

  // Column ⌈(xc − x) − 0.5⌉ (clamped to 0 … width) of every edge's crossing
  // xc = dx·(ys − y0)/dy + x0 with scan line ys of row `row`, and its
  // direction as the weight, 0 for edges that do not cross this row.
  void crossings(std::int32_t row, double ys, double box_x, double width, std::size_t from, std::size_t to) {
    if (!approximate(row, ys, box_x, width, from, to)) return;
    for (std::size_t k = from; k < to; ++k) {
      const double v = (((ys - y0[k]) * slope[k] + x0[k]) - box_x) - 0.5;
      const double f = v - std::floor(v);
      if (f >= near_whole && f <= 1 - near_whole) continue;
      const double xc = dx[k] * (ys - y0[k]) / dy[k] + x0[k];
      column[k] = clamped_ceiling((xc - box_x) - 0.5, width);
    }
  }

 private:
  // With the slope dx/dy worked out once an edge, xc comes out a few units
  // in the last place from the exact value, under 1e-8 within the core's
  // coordinate limits: away from a whole number the ceiling is the same.
  // Returns whether any value fell within this of one (or was not a
  // number); those are redone with the exact division.
  static constexpr double near_whole = 1e-6;

  __attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) bool approximate(
      std::int32_t row, double ys, double box_x, double width, std::size_t from, std::size_t to) {
    const double* y0_ = y0.data();
    const double* slope_ = slope.data();
    const double* x0_ = x0.data();
    const std::int32_t* direction_ = direction.data();
    const std::int32_t* first_ = first_row.data();
    const std::int32_t* end_ = end_row.data();
    std::int32_t* column_ = column.data();
    std::int32_t* weight_ = weight.data();
    std::int32_t near = 0;
    for (std::size_t k = from; k < to; ++k) {
      const double v = (((ys - y0_[k]) * slope_[k] + x0_[k]) - box_x) - 0.5;
      const double whole = std::floor(v);
      const double f = v - whole;
      const std::int32_t crosses = static_cast<std::int32_t>(first_[k] <= row) & static_cast<std::int32_t>(row < end_[k]);
      // Written so that a value that is not a number counts as near.
      near |= crosses & (static_cast<std::int32_t>(f < near_whole) | static_cast<std::int32_t>(f > 1 - near_whole) |
                         static_cast<std::int32_t>(f != f));
      const double up = f > 0 ? whole + 1 : whole;
      const double c = up < 0 ? 0.0 : up > width ? width : up;
      column_[k] = static_cast<std::int32_t>(c);
      weight_[k] = crosses != 0 ? direction_[k] : 0;
    }
    return near != 0;
  }
};

// Walking a row's crossings in order of x, a span from one crossing to the
// next is set when the winding sum after the first is not 0. With
// c(k) = ⌈xc(k) − x − 0.5⌉ that sets exactly the columns j for which the
// sum of the directions of the crossings with c(k) ≤ j is not 0 (the sum
// over all crossings of a closed polygon is 0), so the order of equal
// crossings cannot matter, and rows with many crossings need no sort: each
// crossing adds its direction at its column and one prefix sum gives the
// row. Edges join and leave the active set once a band of rows.
class BandScanner {
 public:
  static constexpr std::int32_t band = 16;

  BandScanner(const MaskRect& box, const std::vector<Edge>& edges, std::uint8_t* out)
      : box_(box), edges_(edges), out_(out),
        block_rows_(std::clamp<std::int32_t>(
            static_cast<std::int32_t>(step_budget / (copies * (box.w + std::size_t{1}))), 1, band)),
        winding_step_(static_cast<std::size_t>(block_rows_) * copies * (static_cast<std::size_t>(box.w) + 1), 0),
        steady_(static_cast<std::size_t>(box.w) + 1, 0) {
    active_.reserve(edges.size());
  }

  // Bands of the box in the order they are claimed from `next_band`, which
  // every thread of one mask shares: a thread that the system holds back
  // claims fewer. The edges are sorted by their first row.
  void scan(std::atomic<std::int32_t>& next_band) {
    std::size_t next = 0;
    const std::int32_t bands = (box_.h + band - 1) / band;
    for (std::int32_t b = next_band++; b < bands; b = next_band++) {
      const std::int32_t i0 = b * band;
      const std::int32_t i1 = std::min(box_.h, i0 + band);
      active_.retire(i0);
      for (; next < edges_.size() && edges_[next].first_row < i1; ++next) active_.add(edges_[next]);
      if (active_.size() == 0) continue;
      if (active_.size() <= few) {
        for (std::int32_t i = i0; i < i1; ++i) sorted_row(i);
      } else {
        stepped_rows(i0, i1);
      }
    }
  }

 private:
  static constexpr std::size_t few = 32;     // up to this many edges a row is sorted
  static constexpr std::size_t chunk = 512;  // edges worked through a block of rows at once
  static constexpr std::size_t step_budget = 1 << 19;  // winding steps a block of rows, for wide boxes fewer rows
  // Neighbouring edges often cross at one column; adding them to separate
  // copies of the steps keeps each addition from waiting for the last.
  // Steps wrap modulo 2¹⁶ and still tell 0 from any other winding number,
  // which is at most half the core's 100,000 edges either way.
  static constexpr std::size_t copies = 4;

  void sorted_row(std::int32_t i) {
    active_.crossings(i, scan_line(box_, i), box_.x, box_.w, 0, active_.size());
    std::uint8_t* row = out_ + static_cast<std::size_t>(i) * box_.w;
    sorted_.clear();
    for (std::size_t k = 0; k < active_.size(); ++k) {
      if (active_.weight[k] != 0) sorted_.push_back({active_.column[k], active_.weight[k]});
    }
    std::sort(sorted_.begin(), sorted_.end());
    std::int32_t winding = 0;
    for (std::size_t k = 0; k + 1 < sorted_.size(); ++k) {
      winding += sorted_[k].second;
      if (winding != 0 && sorted_[k].first < sorted_[k + 1].first) {
        std::memset(row + sorted_[k].first, 1, static_cast<std::size_t>(sorted_[k + 1].first - sorted_[k].first));
      }
    }
  }

  // A chunk of edges at a time through a block of rows, so that the edges
  // are read from memory once a block rather than once a row.
  void stepped_rows(std::int32_t i0, std::int32_t i1) {
    const std::size_t stride = static_cast<std::size_t>(box_.w) + 1;
    for (std::int32_t r0 = i0; r0 < i1; r0 += block_rows_) {
      const std::int32_t r1 = std::min(i1, r0 + block_rows_);
      for (std::size_t from = 0; from < active_.size(); from += chunk) {
        const std::size_t to = std::min(active_.size(), from + chunk);
        if (r1 - r0 > 2 && steady_chunk(r0, r1, from, to)) continue;
        for (std::int32_t i = r0; i < r1; ++i) {
          active_.crossings(i, scan_line(box_, i), box_.x, box_.w, from, to);
          add_steps(step_row(i - r0), stride, from, to);
        }
      }
      for (std::int32_t i = r0; i < r1; ++i) {
        std::uint16_t* step = step_row(i - r0);
        std::uint8_t* row = out_ + static_cast<std::size_t>(i) * box_.w;
        std::uint16_t winding = 0;
        for (std::int32_t j = 0; j < box_.w; ++j) {
          winding += steady_[j] + step[j] + step[stride + j] + step[2 * stride + j] + step[3 * stride + j];
          row[j] = winding != 0;
        }
        std::fill(step, step + copies * stride, 0);
      }
      std::fill(steady_.begin(), steady_.end(), 0);
    }
  }

  // Steep edges cross every row of a block at one column: the columns only
  // grow or only shrink down an edge, so an edge that crosses the first and
  // the last row of the block at the same column crosses each row between
  // there too, and adds its step once for the whole block. Worked this way
  // when at least half the chunk's edges are such; false leaves the chunk
  // to be worked row by row.
  bool steady_chunk(std::int32_t r0, std::int32_t r1, std::size_t from, std::size_t to) {
    active_.crossings(r0, scan_line(box_, r0), box_.x, box_.w, from, to);
    first_column_.assign(active_.column.begin() + from, active_.column.begin() + to);
    first_weight_.assign(active_.weight.begin() + from, active_.weight.begin() + to);
    active_.crossings(r1 - 1, scan_line(box_, r1 - 1), box_.x, box_.w, from, to);
    const std::int32_t* column = active_.column.data();
    const std::int32_t* weight = active_.weight.data();
    std::size_t steady = 0;
    for (std::size_t k = from; k < to; ++k) {
      const std::size_t c = k - from;
      steady += first_weight_[c] != 0 && weight[k] != 0 && first_column_[c] == column[k];
    }
    if (2 * steady < to - from) return false;
    varying_.clear();
    std::uint16_t* first = step_row(0);
    std::uint16_t* last = step_row(r1 - 1 - r0);
    for (std::size_t k = from; k < to; ++k) {
      const std::size_t c = k - from;
      if (first_weight_[c] != 0 && weight[k] != 0 && first_column_[c] == column[k]) {
        steady_[column[k]] += weight[k];
        continue;
      }
      first[first_column_[c]] += first_weight_[c];
      last[column[k]] += weight[k];
      varying_.push_back(k);
    }
    for (std::int32_t i = r0 + 1; i < r1 - 1; ++i) {
      std::uint16_t* step = step_row(i - r0);
      const double ys = scan_line(box_, i);
      for (const std::size_t k : varying_) {
        active_.crossings(i, ys, box_.x, box_.w, k, k + 1);
        step[active_.column[k]] += active_.weight[k];
      }
    }
    return true;
  }

  std::uint16_t* step_row(std::int32_t r) {
    return winding_step_.data() + static_cast<std::size_t>(r) * copies * (static_cast<std::size_t>(box_.w) + 1);
  }

  void add_steps(std::uint16_t* step, std::size_t stride, std::size_t from, std::size_t to) {
    const std::int32_t* column = active_.column.data();
    const std::int32_t* weight = active_.weight.data();
    std::size_t k = from;
    for (; k + copies <= to; k += copies) {
      step[column[k]] += weight[k];
      step[stride + column[k + 1]] += weight[k + 1];
      step[2 * stride + column[k + 2]] += weight[k + 2];
      step[3 * stride + column[k + 3]] += weight[k + 3];
    }
    for (; k < to; ++k) step[column[k]] += weight[k];
  }

  const MaskRect& box_;
  const std::vector<Edge>& edges_;
  std::uint8_t* out_;
  std::int32_t block_rows_;
  ActiveEdges active_;
  std::vector<std::uint16_t> winding_step_;                    // block rows of copies of width + 1
  std::vector<std::uint16_t> steady_;                          // steps for every row of the block
  std::vector<std::int32_t> first_column_, first_weight_;      // of a chunk on the block's first row
  std::vector<std::size_t> varying_;                           // edges of a steady chunk worked row by row
  std::vector<std::pair<std::int32_t, std::int32_t>> sorted_;  // (column, weight)
};

// Threads for a scan of `crossings` edge rows in all: one for small masks,
// up to the machine's cores for the largest, each with a million or more.
std::int32_t scan_threads(std::size_t crossings, std::int32_t bands) {
  constexpr std::size_t per_thread = 1'000'000;
  const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  return static_cast<std::int32_t>(std::min({cores, crossings / per_thread + 1, static_cast<std::size_t>(bands)}));
}

}  // namespace

std::vector<std::uint8_t> polygon_mask(const MaskRect& box, const PointList& points) {
  std::vector<std::uint8_t> out = zeroed_bytes(static_cast<std::size_t>(box.w) * box.h);
  const std::size_t n = points.size();

  // An edge crosses the scan line ys when exactly one of ys ≥ y0 and ys ≥ y1
  // holds, i.e. min(y0, y1) ≤ ys < max(y0, y1): a run of rows per edge.
  std::vector<Edge> edges;
  edges.reserve(n);
  std::size_t crossings = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Point p = points[k];
    const Point q = points[(k + 1) % n];
    if (p.y == q.y) continue;
    Edge e{p.x, p.y, q.x, q.y, 0, 0};
    e.first_row = first_row_from(box, std::min(p.y, q.y));
    e.end_row = first_row_from(box, std::max(p.y, q.y));
    if (e.first_row < e.end_row) {
      edges.push_back(e);
      crossings += static_cast<std::size_t>(e.end_row - e.first_row);
    }
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.first_row < b.first_row; });

  // Rows are independent: the threads share out the bands of rows.
  const std::int32_t bands = (box.h + BandScanner::band - 1) / BandScanner::band;
  const std::int32_t threads = scan_threads(crossings, bands);
  std::atomic<std::int32_t> next_band{0};
  // A failure (out of memory) is raised on the calling thread once every
  // helper has ended.
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
  auto scan = [&](std::int32_t thread) {
    try {
      BandScanner(box, edges, out.data()).scan(next_band);
    } catch (...) {
      failures[static_cast<std::size_t>(thread)] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<std::size_t>(threads));
  try {
    for (std::int32_t t = 1; t < threads; ++t) helpers.emplace_back(scan, t);
  } catch (const std::system_error&) {
    // No more threads to be had: those started and this one share the bands.
  }
  scan(0);
  for (std::thread& t : helpers) t.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return out;
}

}  // namespace ossel::core
