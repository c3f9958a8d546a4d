// Packet checks, argument readers and buffer readers, seen through the
// native core's one entry.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "pixel_core/tests/packets.hpp"

namespace ossel::core::testing {
namespace {

// The sentence for a packet; given in pieces, as the page's fast channel
// sends it or cut anywhere, it must get the same sentence.
std::string refusal(const Bytes& packet) {
  // Sending the whole packet in one call fixes the reference sentence; any refusal must be an
  // error with no reply bytes.
  const NativeReply reply = dispatch_native_call(packet);
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.bytes.empty());
  const std::span<const std::uint8_t> all(packet);
  // Two splits are tried: natural_pieces, the way the fast channel cuts the packet, and a cut at
  // the midpoint, so a 9-byte packet goes as 4 then 5 bytes and an empty one as two empty pieces;
  // each must reproduce the one-call sentence exactly.
  for (const auto& pieces : {natural_pieces(packet), std::vector{all.first(all.size() / 2), all.subspan(all.size() / 2)}}) {
    const NativeReply in_pieces = call_in_pieces(pieces);
    EXPECT_FALSE(in_pieces.ok);
    EXPECT_EQ(in_pieces.error, reply.error) << pieces.size() << " pieces";
  }
  return reply.error;
}

// Fragments are spliced in as raw JSON, so op must arrive already quoted to be a string;
// header_with("5", "[]", "[]") gives {"op":5,"args":[],"lengths":[]}, which is how the wrong-type
// cases are built.
std::string header_with(std::string_view op, std::string_view args, std::string_view lengths) {
  return std::string("{\"op\":") + std::string(op) + ",\"args\":" + std::string(args) + ",\"lengths\":" +
         std::string(lengths) + "}";
}

// A packet built to fail one check, the sentence its refusal must carry, and a label printed when
// the check fails.
struct Case {
  const char* what;
  Bytes packet;
  const char* sentence;
};

// Every check in its order: each packet passes the checks before the one
// it is built to fail.
TEST(PacketChecks, EachFaultGetsItsSentenceInOrder) {
  const std::string paper = "\"paper_size\"";
  // 65537 spaces is one byte more than the 65536-byte header AcceptedHeaderForms shows passing.
  Bytes h65537 = raw_packet(std::string(65537, ' '));
  Bytes h_beyond = raw_packet("{}");
  h_beyond[0] = 3;  // header length 3, only 2 bytes follow
  // Builds "[0,0,…]" holding 33 zeros, a count the checks refuse as too many.
  const std::string args33(std::string("[") + [] {
    std::string s = "0";
    for (int i = 1; i < 33; ++i) s += ",0";
    return s;
  }() + "]");
  // substr(2) drops the leading "[0", so this is ["x",0,…] with the same 33 entries but a string
  // first; its case shows argument types are checked before their count.
  const std::string args33_string = "[\"x\"" + args33.substr(2);

  // The pairs of cases pin the order: argument types before the presence of lengths, types before
  // counts, the count of lengths before their values, lengths checked one by one left to right so
  // the first faulty one decides, trailing data before the operation name, and the per-operation
  // count before any argument is read. Only plain unsigned integers are valid lengths: -0, 1.0 and
  // 1e3 are refused, while an integer too large for 64 bits is taken as a length and fails as
  // truncated.
  const Case cases[] = {
      {"3-byte body", Bytes(3), "Invalid packet size"},
      {"empty body", Bytes{}, "Invalid packet size"},
      {"header longer than 64 KiB", h65537, "Invalid packet header"},
      {"header beyond the packet", h_beyond, "Invalid packet header"},
      {"empty object", raw_packet("{}"), "Missing operation"},
      {"op is a number", raw_packet(header_with("5", "[]", "[]")), "Missing operation"},
      {"op is an array", raw_packet(header_with("[\"paper_size\"]", "[]", "[]")), "Missing operation"},
      {"header is an array", raw_packet("[\"paper_size\",[],[]]"), "Missing operation"},
      {"header is a string", raw_packet("\"paper_size\""), "Missing operation"},
      {"op only inside a nested object", raw_packet("{\"x\":{\"op\":\"paper_size\",\"args\":[],\"lengths\":[]}}"),
       "Missing operation"},
      {"no args", raw_packet("{\"op\":\"paper_size\",\"lengths\":[]}"), "Missing arguments"},
      {"args is a number", raw_packet(header_with(paper, "5", "[]")), "Missing arguments"},
      {"args is an object", raw_packet(header_with(paper, "{}", "[]")), "Missing arguments"},
      {"string argument", raw_packet(header_with(paper, "[1,\"2\"]", "[]")), "Arguments must be finite numbers"},
      {"null argument (NaN from the page)", raw_packet(header_with(paper, "[null]", "[]")),
       "Arguments must be finite numbers"},
      {"boolean argument", raw_packet(header_with(paper, "[true]", "[]")), "Arguments must be finite numbers"},
      {"nested array argument", raw_packet(header_with(paper, "[[1]]", "[]")), "Arguments must be finite numbers"},
      {"no lengths, op without buffers", raw_packet("{\"op\":\"paper_size\",\"args\":[]}"), "Missing buffer lengths"},
      {"lengths is a number", raw_packet(header_with(paper, "[]", "0")), "Missing buffer lengths"},
      {"bad argument before missing lengths", raw_packet("{\"op\":\"paper_size\",\"args\":[\"1\"]}"),
       "Arguments must be finite numbers"},
      {"33 arguments", raw_packet(header_with(paper, args33, "[]")), "Too many arguments or buffers"},
      {"33 arguments, one a string", raw_packet(header_with(paper, args33_string, "[]")),
       "Arguments must be finite numbers"},
      {"5 lengths", raw_packet(header_with(paper, "[]", "[0,0,0,0,0]")), "Too many arguments or buffers"},
      {"5 lengths, one invalid", raw_packet(header_with(paper, "[]", "[0,0,0,0,-1]")), "Too many arguments or buffers"},
      {"length 1.5", raw_packet(header_with(paper, "[]", "[1.5]"), {Bytes(2)}), "Invalid buffer length"},
      {"length -1", raw_packet(header_with(paper, "[]", "[-1]"), {Bytes(1)}), "Invalid buffer length"},
      {"length -0", raw_packet(header_with(paper, "[]", "[-0]")), "Invalid buffer length"},
      {"length 1.0", raw_packet(header_with(paper, "[]", "[1.0]"), {Bytes(1)}), "Invalid buffer length"},
      {"length 1e3", raw_packet(header_with(paper, "[]", "[1e3]"), {Bytes(1000)}), "Invalid buffer length"},
      {"length as a string", raw_packet(header_with(paper, "[]", "[\"1\"]"), {Bytes(1)}), "Invalid buffer length"},
      {"length null", raw_packet(header_with(paper, "[]", "[null]")), "Invalid buffer length"},
      {"length beyond the packet", raw_packet(header_with(paper, "[]", "[3]"), {Bytes(2)}), "Truncated buffer"},
      {"length beyond 64 bits, plain digits", raw_packet(header_with(paper, "[]", "[99999999999999999999999]")),
       "Truncated buffer"},
      {"truncated buffer before an invalid length", raw_packet(header_with(paper, "[]", "[5,1.5]"), {Bytes(3)}),
       "Truncated buffer"},
      {"invalid length before a truncated one", raw_packet(header_with(paper, "[]", "[1.5,5]"), {Bytes(3)}),
       "Invalid buffer length"},
      {"two bytes after the last buffer", raw_packet(header_with(paper, "[]", "[1]"), {Bytes(1)}, 2),
       "Unexpected packet data"},
      {"two bytes with no buffers", raw_packet(header_with(paper, "[]", "[]"), {}, 2), "Unexpected packet data"},
      {"capital P", raw_packet(header_with("\"Paper_size\"", "[]", "[]")), "Unknown native core operation"},
      {"prefix of a name", raw_packet(header_with("\"paper\"", "[]", "[]")), "Unknown native core operation"},
      {"name with a trailing NUL", raw_packet(header_with("\"paper_size\\u0000\"", "[]", "[]")),
       "Unknown native core operation"},
      {"unknown op with bad buffer data", raw_packet(header_with("\"nope\"", "[]", "[]"), {}, 1),
       "Unexpected packet data"},
      {"one argument too many", raw_packet(header_with(paper, "[1]", "[]")), "Wrong argument or buffer count"},
      {"one buffer too many", raw_packet(header_with(paper, "[]", "[0]")), "Wrong argument or buffer count"},
      {"count checked before arguments are read", raw_packet(header_with("\"blank_rgba\"", "[0]", "[0]")),
       "Wrong argument or buffer count"},
  };
  // refusal also replays every packet in pieces, so each sentence must hold however the packet is
  // split.
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.packet), c.sentence) << c.what;
  }
}

TEST(PacketChecks, AcceptedHeaderForms) {
  // These bytes are 256.0 as a little-endian IEEE double, bit pattern 0x4070000000000000.
  const Bytes paper_size_reply = {0, 0, 0, 0, 0, 0, 0x70, 0x40};
  // The last header shows only top-level keys are read: the nested x object's bad args and lengths
  // are ignored.
  const std::string accepted[] = {
      "{\"op\":\"paper_size\",\"args\":[],\"lengths\":[]}",
      "{\"lengths\":[],\"args\":[],\"op\":\"paper_size\"}",                       // any order
      "  {\"op\":\"paper_size\",\"args\":[],\"lengths\":[]} \t\r\n\n",            // blanks around
      "{\"op\":\"paper\\u005fsize\",\"args\":[],\"lengths\":[]}",                 // escapes decoded
      "{\"op\":5,\"op\":\"paper_size\",\"args\":\"x\",\"args\":[],\"lengths\":[]}",  // the last key counts
      "{\"op\":\"paper_size\",\"args\":[],\"lengths\":[],\"x\":{\"args\":[\"y\"],\"lengths\":[-1]}}",
  };
  for (const std::string& header : accepted) {
    const NativeReply reply = dispatch_native_call(raw_packet(header));
    EXPECT_TRUE(reply.ok) << header << ": " << reply.error;
    EXPECT_EQ(reply.bytes, paper_size_reply) << header;
  }

  // A header of exactly 64 KiB is allowed.
  std::string big = "{\"op\":\"paper_size\",\"args\":[],\"lengths\":[]}";
  // Trailing spaces keep the JSON valid, so only the length limit is exercised.
  big.resize(65536, ' ');
  EXPECT_TRUE(dispatch_native_call(raw_packet(big)).ok);
}

// The JSON reader's own message names the fault with its line and column.
TEST(PacketChecks, JsonReaderFaultsNameLineAndColumn) {
  using namespace std::string_literals;
  // header is a std::string and the cases use the s suffix, so embedded NUL bytes stay in the
  // text; built from a plain literal the string would end at the first NUL.
  struct ReaderCase {
    std::string header;
    const char* message;
  };
  const ReaderCase cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
      {"{\"op\":\"paper_size\",\"args\":[],\"lengths\":[]}x",
       "parse error at line 1, column 43: syntax error while parsing value - invalid literal; last read: '\"lengths\":[]}x'; "
       "expected end of input"},
      {"{\"op\":\"paper_size\",\n\"args\":[1e400],\"lengths\":[]}",
       "number overflow parsing '1e400' at line 2, column 13"},
      {"{\"op\":\"paper_size\",\"args\":[],\"lengths\":[]}{}",
       "parse error at line 1, column 43: syntax error while parsing value - unexpected '{'; expected end of input"},
      {"{\"op\":\"pa\xff\"}",
       "parse error at line 1, column 10: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; "
       "last read: '\"pa\xff'"},
      // A NUL byte is read like any other byte, never as the end of the header.
      {"{\"op\":\"paper_size\",\"args\":[],\"lengths\":[]}\0xyz"s,
       "parse error at line 1, column 43: syntax error while parsing value - invalid literal; last read: "
       "'\"lengths\":[]}<U+0000>'; expected end of input"},
      {"{\"op\":\"paper_size\",\"args\":[\0],\"lengths\":[]}"s,
       "parse error at line 1, column 28: syntax error while parsing value - invalid literal; last read: "
       "'\"args\":[<U+0000>'"},
      {"{\"op\":\"paper\0size\",\"args\":[],\"lengths\":[]}"s,
       "parse error at line 1, column 13: syntax error while parsing value - invalid string: control character "
       "U+0000 (NUL) must be escaped to \\u0000; last read: '\"paper<U+0000>'"},
      {"\0"s, "parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
                             "last read: '<U+0000>'"},
  };
  // Each message must also come back unchanged when the packet arrives in pieces.
  for (const ReaderCase& c : cases) {
    EXPECT_EQ(refusal(raw_packet(c.header)), c.message) << c.header;
  }
}

TEST(PacketChecks, NestingIsLimitedTo128Levels) {
  // The top-level object is level 1 and levels − 1 brackets are nested under "deep", so
  // nested(128) reaches exactly 128 levels.
  auto nested = [](int levels) {
    return "{\"op\":\"paper_size\",\"args\":[],\"lengths\":[],\"deep\":" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(dispatch_native_call(raw_packet(nested(128))).ok);
  // The 49-byte prefix up to "deep": is followed by 128 brackets at columns 50 to 177, and the
  // last of them opens level 129.
  const std::string too_deep = nested(129);
  // The 129th level opens at byte 177 of the header.
  EXPECT_EQ(refusal(raw_packet(too_deep)), "parse error at line 1, column 177: nesting deeper than 128 levels");
  // Deep enough to exhaust a recursive reader's stack if it had no limit.
  std::string deeper(60000, '[');
  // With no object around them, the 129th bracket is at column 129, so the refusal comes at that
  // depth rather than after reading all 60000.
  EXPECT_EQ(refusal(raw_packet(deeper)), "parse error at line 1, column 129: nesting deeper than 128 levels");
}

// A packet size limit test needs 512 MiB of address space, not memory.
TEST(PacketChecks, PacketSizeLimit) {
  // 536,870,912 bytes is 512 MiB, 2^29.
  constexpr std::size_t limit = 536'870'912;
  // An anonymous read-only mapping reads as all zeros, and MAP_NORESERVE lets the untouched pages
  // go unbacked by memory.
  void* map = mmap(nullptr, limit + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto* bytes = static_cast<const std::uint8_t*>(map);
  // One byte over the limit gets the size sentence.
  EXPECT_EQ(dispatch_native_call({bytes, limit + 1}).error, "Invalid packet size");
  // Exactly 512 MiB passes the size check; its zero header length then
  // fails in the JSON reader.
  EXPECT_TRUE(dispatch_native_call({bytes, limit}).error.starts_with("parse error at line 1, column 1"));
  // The mapping is released with the same length it was made with.
  munmap(map, limit + 1);
}

// Argument readers: what each kind accepts, reported by index.
TEST(ArgumentReaders, LimitsOfEachKind) {
  struct ArgCase {
    const char* what;
    std::vector<double> args;
    std::string expected;  // empty: accepted
  };
  const Bytes mask1;  // empty mask: whole rectangle
  // mask_texture's arguments are canvas width, height, mask x, y, mask width and height; an empty
  // mask stands for the whole rectangle.
  auto texture = [&](std::vector<double> args) { return call("mask_texture", args, {mask1}); };
  // Dimensions (indices 0, 1, 4, 5) must be whole numbers from 1 to 32768; coordinates (2, 3) must
  // be whole numbers within ±1,000,000, where -0 counts as 0. Only the lowest faulty index is
  // named.
  const ArgCase cases[] = {
      {"dimension 1", {1, 1, 0, 0, 1, 1}, ""},
      {"dimension 32768", {32768, 1, 0, 0, 1, 1}, ""},
      {"dimension 0", {0, 1, 0, 0, 1, 1}, "Argument 0 out of range"},
      {"dimension 32769", {1, 32769, 0, 0, 1, 1}, "Argument 1 out of range"},
      {"dimension 2.5", {1, 1, 0, 0, 2.5, 1}, "Argument 4 out of range"},
      {"dimension -1", {1, 1, 0, 0, 1, -1}, "Argument 5 out of range"},
      {"coordinate -1000000", {1, 1, -1000000, 1000000, 1, 1}, ""},
      {"coordinate -1000001", {1, 1, -1000001, 0, 1, 1}, "Argument 2 out of range"},
      {"coordinate 1000001", {1, 1, 0, 1000001, 1, 1}, "Argument 3 out of range"},
      {"coordinate -0", {1, 1, -0.0, 0, 1, 1}, ""},
      {"coordinate 0.5", {1, 1, 0, 0.5, 1, 1}, "Argument 3 out of range"},
      {"first bad argument is reported", {0, 0, 0.5, 0, 1, 1}, "Argument 0 out of range"},
  };
  for (const ArgCase& c : cases) {
    const NativeReply reply = texture(c.args);
    EXPECT_EQ(reply.error, c.expected) << c.what;
    // ok must be true exactly when there is no error text.
    EXPECT_EQ(reply.ok, c.expected.empty()) << c.what;
  }
}

// Casting w to size_t before multiplying keeps w × h × 4 out of int arithmetic; the buffer is w ×
// h RGBA pixels of one value.
Bytes pixels(int w, int h, std::uint8_t value = 0) { return Bytes(static_cast<std::size_t>(w) * h * 4, value); }

TEST(ArgumentReaders, BucketFillArguments) {
  // width, height, x, y, r, g, b, a, tolerance, global, has selection, sel x, y, w, h
  const std::vector<double> base = {2, 2, 1, 1, 10, 20, 30, 255, 0, 0, 0, 0, 0, 0, 0};
  struct FillCase {
    std::size_t index;
    double value;
    std::string expected;
  };
  // x and y must lie inside the image, so 2 fails on width 2; the channels 4 to 7 take whole
  // numbers up to 255, while the tolerance takes fractions from 0 to 255 and has its own sentence.
  const FillCase cases[] = {
      {2, 2, "Argument 2 out of range"},  // x ≤ width − 1
      {3, -1, "Argument 3 out of range"},
      {6, 256, "Argument 6 out of range"},
      {4, -1, "Argument 4 out of range"},
      {7, 254.5, "Argument 7 out of range"},
      {8, 12.5, ""},
      {8, 255, ""},
      {8, 255.5, "Invalid fill tolerance"},
      {8, -0.5, "Invalid fill tolerance"},
      {9, 2, "Argument 9 out of range"},
      {10, -1, "Argument 10 out of range"},
      {11, -1000001, "Argument 11 out of range"},
      {13, 32769, "Argument 13 out of range"},
      {14, -1, "Argument 14 out of range"},
  };
  for (const FillCase& c : cases) {
    auto args = base;
    args[c.index] = c.value;
    // Buffer 0 holds the pixels and buffer 1 the mask; with no selection and a 0 × 0 rectangle an
    // empty mask fits.
    const NativeReply reply = call("bucket_fill", args, {pixels(2, 2), {}});
    EXPECT_EQ(reply.error, c.expected) << "index " << c.index << " = " << c.value;
  }

  // The first bad colour channel is the one reported.
  auto two_bad = base;
  two_bad[5] = 300;
  two_bad[6] = 256;
  // Channels 5 and 6 are both out of range, and only index 5 is named.
  EXPECT_EQ(call("bucket_fill", two_bad, {pixels(2, 2), {}}).error, "Argument 5 out of range");

  // Selection width and height may be 0 only without a selection.
  auto with_selection = base;
  with_selection[10] = 1;
  // Turning the selection on makes its zero width (index 13) invalid, then its zero height (index
  // 14), until both are 2.
  EXPECT_EQ(call("bucket_fill", with_selection, {pixels(2, 2), {}}).error, "Argument 13 out of range");
  with_selection[13] = 2;
  EXPECT_EQ(call("bucket_fill", with_selection, {pixels(2, 2), {}}).error, "Argument 14 out of range");
  with_selection[14] = 2;
  // An empty mask is also accepted for the 2 × 2 selection.
  EXPECT_TRUE(call("bucket_fill", with_selection, {pixels(2, 2), {}}).ok);

  // Mask (buffer 1) is checked before pixels (buffer 0).
  EXPECT_EQ(call("bucket_fill", with_selection, {pixels(1, 1), Bytes(3)}).error,
            "Mask length does not match dimensions");
  // A 4-byte mask fits the 2 × 2 selection, so the pixel length is named next.
  EXPECT_EQ(call("bucket_fill", with_selection, {pixels(1, 1), Bytes(4)}).error,
            "Pixel length does not match dimensions");
  // Without a selection a zero-size rectangle allows only an empty mask.
  EXPECT_EQ(call("bucket_fill", base, {pixels(2, 2), Bytes(1)}).error, "Mask length does not match dimensions");
}

// Each reply is computed as the array is built; an empty expected text means accepted.
TEST(BufferReaders, SizeAndLengthLimits) {
  struct BufferCase {
    const char* what;
    NativeReply reply;
    std::string expected;
  };
  // The 64-megapixel limit is 8192 × 8192 = 67,108,864 pixels. Size comes before length for
  // blank_rgba and alpha_bytes, but mask_texture checks the mask first and polygon_mask its points
  // first. Points are 16 bytes each, one to 100,000 of them, finite and within ±1,000,000. A curve
  // of n points at s samples yields (n − 1) × s + 1 points: 999,425 for 977 points and 1,000,449
  // for 978. crop_mask takes source width, x, y, w, h and the source row count is its length over
  // the width; intersect_masks takes R, then A's and B's rectangles, and R must lie inside both.
  const BufferCase cases[] = {
      {"8192 x 8192 passes the size test", call("blank_rgba", {8192, 8192}, {Bytes(4)}),
       "Pixel length does not match dimensions"},
      {"8193 x 8192 is too large", call("blank_rgba", {8193, 8192}, {Bytes(4)}),
       "Image exceeds native core limit (64 megapixels)"},
      {"mask one byte short", call("alpha_bytes", {3, 2}, {Bytes(5)}), "Mask length does not match dimensions"},
      {"mask one byte long", call("alpha_bytes", {3, 2}, {Bytes(7)}), "Mask length does not match dimensions"},
      {"oversized mask rectangle before its length", call("alpha_bytes", {32768, 32768}, {Bytes(5)}),
       "Image exceeds native core limit (64 megapixels)"},
      {"mask_texture canvas too large", call("mask_texture", {32768, 4096, 0, 0, 1, 1}, {Bytes{}}),
       "Image exceeds native core limit (64 megapixels)"},
      {"mask_texture mask checked before canvas", call("mask_texture", {32768, 4096, 0, 0, 1, 1}, {Bytes(2)}),
       "Mask length does not match dimensions"},
      {"one point is accepted", call("polygon_mask", {0, 0, 1, 1}, {Bytes(16)}), ""},
      {"no points", call("polygon_mask", {0, 0, 1, 1}, {Bytes{}}), "Invalid point buffer"},
      {"24 bytes", call("polygon_mask", {0, 0, 1, 1}, {Bytes(24)}), "Invalid point buffer"},
      {"1,600,016 bytes", call("polygon_mask", {0, 0, 1, 1}, {Bytes(1'600'016)}), "Invalid point buffer"},
      {"100,000 points", call("polygon_mask", {0, 0, 1, 1}, {Bytes(1'600'000)}), ""},
      {"x = 1,000,000.5", call("polygon_mask", {0, 0, 1, 1}, {points_bytes({{0, 0}, {1'000'000.5, 0}})}),
       "Invalid point coordinate"},
      {"y = -1,000,000", call("polygon_mask", {0, 0, 1, 1}, {points_bytes({{0, -1'000'000}})}), ""},
      {"infinite y", call("polygon_mask", {0, 0, 1, 1}, {points_bytes({{0, 1.0 / 0.0}})}), "Invalid point coordinate"},
      {"NaN x", call("catmull_rom", {4}, {points_bytes({{0.0 / 0.0, 0}})}), "Invalid point coordinate"},
      {"points checked before the box size", call("polygon_mask", {0, 0, 32768, 32768}, {Bytes(3)}),
       "Invalid point buffer"},
      {"polygon box too large", call("polygon_mask", {0, 0, 32768, 32768}, {Bytes(16)}),
       "Image exceeds native core limit (64 megapixels)"},
      {"samples 0", call("catmull_rom", {0}, {Bytes(16)}), "Argument 0 out of range"},
      {"samples 1025", call("catmull_rom", {1025}, {Bytes(16)}), "Argument 0 out of range"},
      {"1024 samples x 978 points", call("catmull_rom", {1024}, {Bytes(978 * 16)}), "Curve output too large"},
      {"1024 samples x 977 points", call("catmull_rom", {1024}, {Bytes(977 * 16)}), ""},
      {"crop at x = source width", call("crop_mask", {4, 4, 0, 1, 1}, {Bytes(16)}), "Crop outside source mask"},
      {"crop x beyond source width", call("crop_mask", {4, 5, 0, 1, 1}, {Bytes(16)}), "Argument 1 out of range"},
      {"crop y 32769", call("crop_mask", {4, 0, 32769, 1, 1}, {Bytes(16)}), "Argument 2 out of range"},
      {"crop rows beyond the source", call("crop_mask", {4, 0, 3, 4, 2}, {Bytes(16)}), "Crop outside source mask"},
      {"empty crop source", call("crop_mask", {4, 0, 0, 1, 1}, {Bytes{}}), "Crop outside source mask"},
      {"crop of the last row", call("crop_mask", {4, 0, 3, 4, 1}, {Bytes(16)}), ""},
      {"intersection leaves A", call("intersect_masks", {0, 0, 2, 2, 1, 0, 2, 2, 0, 0, 2, 2}, {Bytes{}, Bytes{}}),
       "Intersection outside selection bounds"},
      {"intersection leaves B", call("intersect_masks", {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 1}, {Bytes{}, Bytes{}}),
       "Intersection outside selection bounds"},
      {"containment before masks", call("intersect_masks", {0, 0, 3, 2, 0, 0, 2, 2, 0, 0, 2, 2}, {Bytes(1), Bytes{}}),
       "Intersection outside selection bounds"},
      {"mask A checked before B", call("intersect_masks", {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2}, {Bytes(3), Bytes(3)}),
       "Mask length does not match dimensions"},
      {"mask B length", call("intersect_masks", {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2}, {Bytes(4, 1), Bytes(3)}),
       "Mask length does not match dimensions"},
  };
  // Both the error text and ok are checked, so an accepted call must carry no error.
  for (const BufferCase& c : cases) {
    EXPECT_EQ(c.reply.error, c.expected) << c.what;
    EXPECT_EQ(c.reply.ok, c.expected.empty()) << c.what;
  }
}

}  // namespace
}  // namespace ossel::core::testing
