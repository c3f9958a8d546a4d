// Speed of the native core's heavy operations, called through the packet
// entry as the endpoint calls them, beside a plain memcpy of the same bytes.
// Items are pixels: items_per_second is pixels a second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <string>

#include "pixel_core/lib/bytes.hpp"
#include "pixel_core/lib/fill.hpp"
#include "pixel_core/tests/counting_allocator.hpp"
#include "pixel_core/tests/packets.hpp"

namespace ossel::core::testing {
namespace {

struct Size {
  int w;
  int h;
  std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
  std::size_t pixels() const { return static_cast<std::size_t>(w) * h; }
};

// A painted layer: white paper with opaque discs and soft-edged strokes;
// the white background is one large region. Bottom row first.
Bytes realistic_image(Size s) {
  Bytes px(s.pixels() * 4, 255);
  std::mt19937 rng(1);
  auto put = [&](int x, int y, std::array<std::uint8_t, 4> c) {
    if (x >= 0 && y >= 0 && x < s.w && y < s.h) std::memcpy(&px[((std::size_t(s.h) - 1 - y) * s.w + x) * 4], c.data(), 4);
  };
  const int unit = std::min(s.w, s.h);
  for (int d = 0; d < 12; ++d) {
    const int cx = static_cast<int>(rng() % s.w), cy = static_cast<int>(rng() % s.h);
    const int r = unit / 20 + static_cast<int>(rng() % (unit / 12));
    const std::array<std::uint8_t, 4> c = {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), 255};
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) put(x, y, c);
  }
  for (int stroke = 0; stroke < 20; ++stroke) {
    double x = rng() % s.w, y = rng() % s.h, angle = (rng() % 628) / 100.0;
    for (int step = 0; step < unit; ++step) {
      angle += ((rng() % 200) - 100) / 1000.0;
      x += std::cos(angle);
      y += std::sin(angle);
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          const auto a = static_cast<std::uint8_t>(std::max(0, 255 - 60 * (std::abs(dx) + std::abs(dy))));
          put(static_cast<int>(x) + dx, static_cast<int>(y) + dy, {std::uint8_t(a / 3), 0, std::uint8_t(a / 2), a});
        }
    }
  }
  return px;
}

// Grey noise: with a tolerance of 100 around mid-grey about three quarters
// of the pixels match, in one ragged region full of holes.
Bytes noisy_image(Size s) {
  Bytes px(s.pixels() * 4);
  std::mt19937 rng(2);
  for (std::size_t i = 0; i < s.pixels(); ++i) {
    const auto g = static_cast<std::uint8_t>(rng());
    px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = g;
    px[i * 4 + 3] = 255;
  }
  px[0] = px[1] = px[2] = 128;  // the seed, bottom-left
  return px;
}

// An elliptic selection mask covering most of the canvas, top row first.
Bytes ellipse_mask(Size s) {
  Bytes mask(s.pixels());
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const double u = (x + 0.5) / s.w * 2 - 1, v = (y + 0.5) / s.h * 2 - 1;
      mask[std::size_t(y) * s.w + x] = u * u + v * v <= 0.9;
    }
  return mask;
}

// A hand-drawn lasso: 2,000 points around a wobbly loop.
Bytes lasso(Size s) {
  std::vector<std::pair<double, double>> points;
  for (int k = 0; k < 2000; ++k) {
    const double t = 2 * std::numbers::pi * k / 2000;
    const double r = 0.42 + 0.05 * std::sin(7 * t) + 0.02 * std::sin(31 * t);
    points.push_back({s.w * (0.5 + r * std::cos(t)), s.h * (0.5 + r * std::sin(t))});
  }
  return points_bytes(points);
}

// 100,000 random vertices over the whole box, so that every row crosses
// thousands of edges.
Bytes random_polygon(Size s) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> x(0, s.w), y(0, s.h);
  std::vector<std::pair<double, double>> points(100'000);
  for (auto& p : points) p = {x(rng), y(rng)};
  return points_bytes(points);
}

// The worst case within the limits: 100,000 vertices alternating between
// the top and the bottom of the box, so that every edge spans every row.
// Steep: x advances a little a vertex, so each edge keeps to a column or
// two. Crossing: the top vertices walk right while the bottom ones walk
// left, so the edges also span the columns at every slope.
Bytes zigzag_polygon(Size s, bool crossing) {
  std::vector<std::pair<double, double>> points(100'000);
  const double n = static_cast<double>(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const double t = (k + 0.37) / n;
    const bool top = k % 2 == 0;
    points[k] = {(crossing && !top ? 1 - t : t) * s.w, top ? 0.0 : static_cast<double>(s.h)};
  }
  return points_bytes(points);
}

void run_packet(benchmark::State& state, const Bytes& packet, std::size_t pixels, std::size_t reply_bytes) {
  for (auto _ : state) {
    NativeReply reply = dispatch_native_call(packet);
    if (!reply.ok) {
      state.SkipWithError(reply.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(reply.bytes.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply_bytes));
}

// Packets are built on first use and dropped after the run, so a filtered
// run builds only what it measures.
struct Packet {
  Bytes bytes;
  double work_bytes_per_pixel = -1;  // bucket_fill only
};
using PacketMaker = std::function<Packet()>;

void add(const std::string& name, PacketMaker make, std::size_t pixels, std::size_t reply_bytes) {
  auto* b = benchmark::RegisterBenchmark(name.c_str(), [name, make, pixels, reply_bytes](benchmark::State& state) {
    static std::map<std::string, Packet> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
      cache.clear();
      it = cache.emplace(name, make()).first;
    }
    run_packet(state, it->second.bytes, pixels, reply_bytes);
    if (it->second.work_bytes_per_pixel >= 0) state.counters["work_B/px"] = it->second.work_bytes_per_pixel;
  });
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

FillSpec fill_spec(Size s, bool global, double tolerance, int x, int y) {
  FillSpec spec;
  spec.width = s.w;
  spec.height = s.h;
  spec.x = x;
  spec.y = y;
  spec.colour = {250, 40, 10, 255};
  spec.tolerance = tolerance;
  spec.global = global;
  return spec;
}

Packet fill_packet(Size s, const Bytes& image, bool global, double tolerance, int x, int y) {
  const std::vector<double> args = {double(s.w), double(s.h), double(x), double(y), 250, 40, 10, 255, tolerance,
                                    global ? 1.0 : 0.0, 0, 0, 0, 0, 0};
  const FillSpec spec = fill_spec(s, global, tolerance, x, y);
  // Working memory as the heap sees it: the peak beyond the input and the reply.
  const HeapWatch watch;
  const Bytes reply = bucket_fill(image, spec);
  const double work = static_cast<double>(watch.peak_growth() - allocated_size(reply.data())) / s.pixels();
  return {call_packet("bucket_fill", args, {image, {}}), work};
}

void add_fill(Size s, const char* image_name, Bytes (*image_of)(Size), bool global, double tolerance, int x, int y) {
  const std::string kind = std::string(global ? "global/" : "contiguous/") + image_name + "/" + s.name();
  add("bucket_fill/" + kind, [=] { return fill_packet(s, image_of(s), global, tolerance, x, y); }, s.pixels(),
      s.pixels() * 4);
  // The fill alone, written into a buffer that is already in memory (as the
  // web view's channel writes it into the page's pixels): no fresh reply.
  auto* b = benchmark::RegisterBenchmark(("bucket_fill_into_existing/" + kind).c_str(), [=](benchmark::State& state) {
    const Bytes image = image_of(s);
    Bytes out(image.size(), 0);
    const FillSpec spec = fill_spec(s, global, tolerance, x, y);
    for (auto _ : state) {
      bucket_fill_into(image, spec, out);
      benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.pixels()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.pixels() * 4));
  });
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void add_memcpy(Size s, const char* what, std::size_t bytes) {
  auto* b = benchmark::RegisterBenchmark(
      (std::string("memcpy/") + what + "/" + s.name()).c_str(), [s, bytes](benchmark::State& state) {
        Bytes from(bytes, 1), to(bytes, 0);
        for (auto _ : state) {
          std::memcpy(to.data(), from.data(), bytes);
          benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.pixels()));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
      });
  b->Unit(benchmark::kMillisecond)->UseRealTime();
  // The same copy into a freshly allocated reply, made the way the
  // operations make theirs (with the same huge-page hint).
  auto* fresh = benchmark::RegisterBenchmark(
      (std::string("memcpy_fresh_reply/") + what + "/" + s.name()).c_str(), [s, bytes](benchmark::State& state) {
        Bytes from(bytes, 1);
        for (auto _ : state) {
          Bytes to;
          reserve_bytes(to, bytes);
          to.insert(to.end(), from.begin(), from.end());
          benchmark::DoNotOptimize(to.data());
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.pixels()));
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
      });
  fresh->Unit(benchmark::kMillisecond)->UseRealTime();
}

void add_polygon(const std::string& name, Size s, std::function<Bytes()> points) {
  const double w = s.w, h = s.h;
  add("polygon_mask/" + name + "/" + s.name(),
      [=] { return Packet{call_packet("polygon_mask", {0, 0, w, h}, {points()})}; }, s.pixels(), s.pixels());
}

void register_all() {
  for (const Size s : {Size{1024, 704}, Size{2048, 2048}, Size{4096, 4096}}) {
    add_polygon("random100000", s, [=] { return random_polygon(s); });
  }
  for (const Size s : {Size{4096, 4096}, Size{8192, 8192}}) {
    add_polygon("zigzag100000", s, [=] { return zigzag_polygon(s, false); });
    add_polygon("crossing_zigzag100000", s, [=] { return zigzag_polygon(s, true); });
  }
  for (const Size s : {Size{1024, 704}, Size{4096, 4096}}) {
    const double w = s.w, h = s.h;
    add_fill(s, "realistic", realistic_image, false, 0, 0, 0);
    add_fill(s, "noisy", noisy_image, false, 100, 0, s.h - 1);
    add_fill(s, "realistic", realistic_image, true, 0, 0, 0);
    add_fill(s, "noisy", noisy_image, true, 100, 0, s.h - 1);
    add("blank_rgba/transparent/" + s.name(),
        [=] { return Packet{call_packet("blank_rgba", {w, h}, {Bytes(s.pixels() * 4, 0)})}; }, s.pixels(), 1);
    add("mask_texture/ellipse/" + s.name(),
        [=] { return Packet{call_packet("mask_texture", {w, h, 0, 0, w, h}, {ellipse_mask(s)})}; }, s.pixels(),
        s.pixels() * 4);
    add("alpha_bytes/ellipse/" + s.name(), [=] { return Packet{call_packet("alpha_bytes", {w, h}, {ellipse_mask(s)})}; },
        s.pixels(), s.pixels() * 4);
    add("polygon_mask/lasso2000/" + s.name(),
        [=] { return Packet{call_packet("polygon_mask", {0, 0, w, h}, {lasso(s)})}; }, s.pixels(), s.pixels());
    add_memcpy(s, "rgba", s.pixels() * 4);
    add_memcpy(s, "mask", s.pixels());
  }
}

}  // namespace
}  // namespace ossel::core::testing

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ossel::core::testing::register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
