/*
 * Routes one request packet to one entry in a fixed table of operations. dispatch finds the
 * operation by name, checks its argument and buffer counts, then hands a CallReader to that
 * operation's run function. Each run function reads all its arguments and buffers through the
 * reader, which keeps only the first refusal. It then asks once whether it was refused, and either
 * returns that sentence or computes the reply. guarded turns every exception into a reply, and the
 * two public entries differ only in how the packet is read and whether reply memory is offered.
 */
#include "pixel_core/native/dispatch.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <new>
#include <string_view>

#include "pixel_core/lib/bytes.hpp"
#include "pixel_core/lib/curve.hpp"
#include "pixel_core/lib/fill.hpp"
#include "pixel_core/lib/masks.hpp"
#include "pixel_core/lib/paper.hpp"
#include "pixel_core/native/buffers.hpp"
#include "pixel_core/native/host_memory.hpp"
#include "pixel_core/wire/args.hpp"
#include "pixel_core/wire/packet.hpp"

namespace ossel::core {
namespace {

using wire::Request;

// Cap on catmull_rom output points, counted as samples*(points-1)+1; e.g. 1024 samples over 978
// points gives 1,000,449 and is refused.
constexpr std::size_t max_curve_points = 1'000'000;

NativeReply refuse(std::string sentence) {
  NativeReply reply;
  reply.error = std::move(sentence);
  return reply;
}

NativeReply answer(std::vector<std::uint8_t> bytes) {
  NativeReply reply;
  reply.ok = true;
  reply.bytes = std::move(bytes);
  return reply;
}

// Reads one call's arguments and buffers in order. The first refusal is
// kept and every later read is skipped, so an operation reads everything
// it needs and then asks once whether the call may run.
class CallReader {
 public:
  // Holds a reference to the request, so the reader must not outlive it; memory is null when the
  // call came through the single-body entry.
  CallReader(const Request& request, ReplyMemory* memory) : request_(request), memory_(memory) {}

  ReplyMemory* reply_memory() const { return memory_; }

  // Refusal is tracked only by error_ being non-empty; there is no separate flag.
  bool refused() const { return !error_.empty(); }
  NativeReply refusal() const { return refuse(error_); }

  // A rejected integer reads as 0, so later reads that use it as a bound still run; their results
  // never matter, because the first refusal is the one returned.
  std::int32_t dimension(std::size_t i) { return integer(i, wire::read_dimension(arg(i))); }
  std::int32_t coordinate(std::size_t i) { return integer(i, wire::read_coordinate(arg(i))); }
  std::int32_t byte(std::size_t i) { return integer(i, wire::read_byte(arg(i))); }
  std::int32_t range(std::size_t i, std::int64_t min, std::int64_t max) {
    return integer(i, wire::read_range(arg(i), min, max));
  }
  // Not range-checked here; callers that need bounds check them with require.
  double real(std::size_t i) const { return arg(i); }
  // Reads four consecutive arguments: x and y as coordinates, then w and h as dimensions.
  MaskRect rect(std::size_t first) {
    MaskRect r;
    r.x = coordinate(first);
    r.y = coordinate(first + 1);
    r.w = dimension(first + 2);
    r.h = dimension(first + 3);
    return r;
  }

  // A later require or check can never overwrite an earlier refusal.
  void require(bool condition, std::string_view sentence) {
    if (!refused() && !condition) error_ = sentence;
  }
  void check(Refusal refusal) {
    if (!refused() && refusal) error_ = *refusal;
  }

  // Unchecked view; crop_mask checks it against the crop with require instead of a length check.
  std::span<const std::uint8_t> buffer(std::size_t i) const { return request_.buffer_views[i]; }
  // The span is returned even when refused, so reading can go on; it must not be used before
  // refused() is checked.
  std::span<const std::uint8_t> mask(std::size_t i, std::int64_t w, std::int64_t h) {
    check(check_mask(buffer(i), w, h));
    return buffer(i);
  }
  std::span<const std::uint8_t> pixels(std::size_t i, std::int64_t w, std::int64_t h) {
    check(check_pixels(buffer(i), w, h));
    return buffer(i);
  }
  PointList points(std::size_t i) {
    check(check_points(buffer(i)));
    return PointList(buffer(i));
  }
  void image_size(std::int64_t w, std::int64_t h) { check(check_image_size(w, h)); }

 private:
  double arg(std::size_t i) const { return request_.arg_values[i]; }
  // The argument index goes into the sentence, so the caller learns which argument failed.
  std::int32_t integer(std::size_t i, std::optional<std::int32_t> v) {
    if (!v && !refused()) error_ = wire::argument_out_of_range(i);
    return v.value_or(0);
  }

  const Request& request_;
  ReplyMemory* memory_;
  std::string error_;
};

NativeReply run_paper_size(CallReader&) { return answer(paper_size()); }

NativeReply run_paper_texture(CallReader&) { return answer(paper_texture()); }

// Bytes this machine can still give (a double, -1 when unknown): large work asks before it starts.
NativeReply run_memory_available(CallReader&) {
  const std::optional<std::uint64_t> bytes = host_mem_available();
  const double value = bytes ? static_cast<double>(*bytes) : -1.0;
  // The reply is the raw bytes of one double, in this machine's byte order.
  std::vector<std::uint8_t> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return answer(std::move(out));
}

NativeReply run_catmull_rom(CallReader& in) {
  const std::int32_t samples = in.range(0, 1, 1024);
  const PointList points = in.points(0);
  // E.g. 16 samples over 5 points gives 16*4+1 = 65 output points.
  in.require(static_cast<std::size_t>(samples) * (points.size() - 1) + 1 <= max_curve_points, "Curve output too large");
  if (in.refused()) return in.refusal();
  return answer(catmull_rom(points, samples));
}

NativeReply run_bucket_fill(CallReader& in) {
  FillSpec spec;
  spec.width = in.dimension(0);
  spec.height = in.dimension(1);
  // The seed bounds depend on the width and height just read, so those must be read first.
  spec.x = in.range(2, 0, spec.width - 1);
  spec.y = in.range(3, 0, spec.height - 1);
  for (std::size_t c = 0; c < 4; ++c) spec.colour[c] = static_cast<std::uint8_t>(in.byte(4 + c));
  spec.tolerance = in.real(8);
  // The tolerance is compared against per-channel differences, so 255 lets every pixel match.
  in.require(spec.tolerance >= 0 && spec.tolerance <= 255, "Invalid fill tolerance");
  spec.global = in.range(9, 0, 1) == 1;
  spec.has_selection = in.range(10, 0, 1) == 1;
  MaskRect& sel = spec.selection;
  sel.x = in.coordinate(11);
  sel.y = in.coordinate(12);
  // With a selection, its box must be at least 1x1; without one, a zero size is allowed.
  sel.w = in.range(13, spec.has_selection ? 1 : 0, wire::max_dimension);
  sel.h = in.range(14, spec.has_selection ? 1 : 0, wire::max_dimension);
  sel.mask = in.mask(1, sel.w, sel.h);
  const auto pixels = in.pixels(0, spec.width, spec.height);
  if (in.refused()) return in.refusal();

  // When the caller offers reply memory, the fill writes straight into it and the reply carries
  // only in_reply_memory, with no bytes. A shorter allocation is treated as out of memory, which
  // guarded turns into the out-of-memory sentence.
  if (ReplyMemory* memory = in.reply_memory()) {
    const std::span<std::uint8_t> out = memory->allocate(pixels.size());
    if (out.size() != pixels.size()) throw std::bad_alloc();
    bucket_fill_into(pixels, spec, out);
    NativeReply reply;
    reply.ok = true;
    reply.in_reply_memory = true;
    return reply;
  }
  return answer(bucket_fill(pixels, spec));
}

NativeReply run_blank_rgba(CallReader& in) {
  const std::int32_t w = in.dimension(0);
  const std::int32_t h = in.dimension(1);
  const auto pixels = in.pixels(0, w, h);
  if (in.refused()) return in.refusal();
  return answer({blank_rgba(pixels)});
}

NativeReply run_alpha_bytes(CallReader& in) {
  const std::int32_t w = in.dimension(0);
  const std::int32_t h = in.dimension(1);
  const auto mask = in.mask(0, w, h);
  // The mask is checked before the size, so a bad mask is the sentence reported when both fail.
  in.image_size(w, h);
  if (in.refused()) return in.refusal();
  return answer(alpha_bytes(w, h, mask));
}

NativeReply run_mask_texture(CallReader& in) {
  const std::int32_t canvas_w = in.dimension(0);
  const std::int32_t canvas_h = in.dimension(1);
  MaskRect sel = in.rect(2);
  sel.mask = in.mask(0, sel.w, sel.h);
  in.image_size(canvas_w, canvas_h);
  if (in.refused()) return in.refusal();
  return answer(mask_texture(canvas_w, canvas_h, sel));
}

NativeReply run_crop_mask(CallReader& in) {
  const std::int32_t source_w = in.dimension(0);
  // Here x is bounded by the source width and y only by max_dimension; the require below checks
  // the whole crop.
  const std::int32_t x = in.range(1, 0, source_w);
  const std::int32_t y = in.range(2, 0, wire::max_dimension);
  const std::int32_t w = in.dimension(3);
  const std::int32_t h = in.dimension(4);
  const auto source = in.buffer(0);
  // Sums use int64 so x+w and (y+h)*source_w cannot overflow. The source height comes from the
  // buffer length: with source_w 10 and a 200-byte source, y 15 with h 5 passes ((15+5)*10 = 200)
  // and h 6 fails.
  in.require(std::int64_t{x} + w <= source_w &&
                 (std::int64_t{y} + h) * source_w <= static_cast<std::int64_t>(source.size()),
             "Crop outside source mask");
  in.image_size(w, h);
  if (in.refused()) return in.refusal();
  return answer(crop_mask(source, source_w, x, y, w, h));
}

// True when inner lies wholly within outer; the right and bottom edges are summed in int64 so that
// x+w cannot overflow.
bool contains(const MaskRect& outer, const MaskRect& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && std::int64_t{inner.x} + inner.w <= std::int64_t{outer.x} + outer.w &&
         std::int64_t{inner.y} + inner.h <= std::int64_t{outer.y} + outer.h;
}

NativeReply run_intersect_masks(CallReader& in) {
  const MaskRect box = in.rect(0);
  MaskRect a = in.rect(4);
  MaskRect b = in.rect(8);
  // Both source rectangles must contain the box; this is checked before either mask is read.
  in.require(contains(a, box) && contains(b, box), "Intersection outside selection bounds");
  a.mask = in.mask(0, a.w, a.h);
  b.mask = in.mask(1, b.w, b.h);
  // The size limit applies to the box, not to a or b.
  in.image_size(box.w, box.h);
  if (in.refused()) return in.refusal();
  return answer(intersect_masks(box, a, b));
}

NativeReply run_polygon_mask(CallReader& in) {
  const MaskRect box = in.rect(0);
  const PointList points = in.points(0);
  in.image_size(box.w, box.h);
  if (in.refused()) return in.refusal();
  return answer(polygon_mask(box, points));
}

// args and buffers are the exact counts a request must carry for this operation.
struct Operation {
  std::string_view name;
  std::size_t args;
  std::size_t buffers;
  NativeReply (*run)(CallReader&);
};

// Searched by a linear scan on name; if a name repeated, the first entry would win.
constexpr std::array<Operation, 11> operations{{
    {"paper_size", 0, 0, run_paper_size},
    {"memory_available", 0, 0, run_memory_available},
    {"paper_texture", 0, 0, run_paper_texture},
    {"catmull_rom", 1, 1, run_catmull_rom},
    {"bucket_fill", 15, 2, run_bucket_fill},
    {"blank_rgba", 2, 1, run_blank_rgba},
    {"alpha_bytes", 2, 1, run_alpha_bytes},
    {"mask_texture", 6, 1, run_mask_texture},
    {"crop_mask", 5, 1, run_crop_mask},
    {"intersect_masks", 12, 2, run_intersect_masks},
    {"polygon_mask", 4, 1, run_polygon_mask},
}};

// A packet that failed to parse is refused with its own sentence. A request with the wrong counts
// never runs, so run functions can index args and buffers up to those counts without bounds
// checks.
NativeReply dispatch(const wire::PacketRead& packet, ReplyMemory* memory) {
  if (!packet.ok()) return refuse(packet.error);
  const Request& request = packet.request;
  for (const Operation& op : operations) {
    if (op.name != request.op) continue;
    if (request.arg_count != op.args || request.buffer_count != op.buffers) {
      return refuse("Wrong argument or buffer count");
    }
    CallReader reader(request, memory);
    return op.run(reader);
  }
  return refuse("Unknown native core operation");
}

// read runs inside the try, so parsing failures are caught as well. The outer catch covers a throw
// while building the refusal itself, for example bad_alloc in refuse; then the reply is not ok and
// carries no sentence.
template <class Read>
NativeReply guarded(Read read, ReplyMemory* memory) noexcept {
  try {
    try {
      return dispatch(read(), memory);
    } catch (const std::bad_alloc&) {
      return refuse("Native core out of memory");
    } catch (...) {
      return refuse("Native core internal error");
    }
  } catch (...) {
    // Not even the sentence could be allocated.
    return NativeReply{};
  }
}

}  // namespace

// No reply memory, so operations that could write into it return bytes instead.
NativeReply dispatch_native_call(std::span<const std::uint8_t> body) noexcept {
  return guarded([body] { return wire::read_packet(body); }, nullptr);
}

// pieces is captured as a span, so the lambda copies only the view.
NativeReply dispatch_native_call(std::span<const std::span<const std::uint8_t>> pieces,
                                 ReplyMemory* memory) noexcept {
  return guarded([pieces] { return wire::read_packet(pieces); }, memory);
}

}  // namespace ossel::core
