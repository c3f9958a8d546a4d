#include "pixel_core/wire/packet.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace ossel::core::wire {
namespace {

using json = nlohmann::json;

// Shown to the JSON reader in place of a NUL byte outside strings (see
// readable_header).
constexpr std::uint8_t nul_stand_in = 0x01;
constexpr std::string_view nul_stand_in_text = "<U+0001>";

// Line and column of the byte just before `position`, counted the way the
// JSON reader counts them in its own messages (1-based line; the column is
// the number of bytes read on that line).
std::string position_text(std::span<const std::uint8_t> text, std::size_t position) {
  position = std::min(position, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < position; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(position - line_start);
}

// Follows JSON text byte by byte and tells which bytes stand outside string
// literals (the quotes belong to their string).
class StringScan {
 public:
  bool outside(std::uint8_t c) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      return false;
    }
    in_string_ = c == '"';
    return !in_string_;
  }

 private:
  bool in_string_ = false;
  bool escaped_ = false;
};

// Offset just past the n-th (1-based) opening bracket outside strings. Only
// used on text the reader has already accepted up to that bracket.
std::size_t offset_after_bracket(std::span<const std::uint8_t> text, std::size_t n) {
  StringScan scan;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = text[i];
    if (scan.outside(c) && (c == '[' || c == '{') && --n == 0) return i + 1;
  }
  return text.size();
}

bool plain_digits(std::string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

enum class LengthKind : std::uint8_t { invalid, value, huge };

struct Length {
  LengthKind kind = LengthKind::invalid;
  std::uint64_t value = 0;
};

enum class Key : std::uint8_t { other, op, args, lengths };

// Collects the three header keys while the reader walks the text; everything
// else is skipped. A repeated key replaces the earlier one.
class HeaderSax {
 public:
  explicit HeaderSax(std::span<const std::uint8_t> text) : text_(text) {}

  bool null() { return scalar(false); }
  bool boolean(bool) { return scalar(false); }
  bool number_integer(json::number_integer_t v) {
    return number(static_cast<double>(v), Length{});
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return number(static_cast<double>(v), Length{LengthKind::value, v});
  }
  bool number_float(json::number_float_t v, const std::string& token) {
    return number(v, Length{plain_digits(token) ? LengthKind::huge : LengthKind::invalid, 0});
  }
  bool string(std::string& s) {
    if (depth_ == 1 && root_object_ && key_ == Key::op) {
      op_is_string_ = true;
      op_ = std::move(s);
      return true;
    }
    return scalar(false);
  }
  bool binary(json::binary_t&) { return scalar(false); }

  bool start_object(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (depth_ == 1 && root_object_) {
      key_ = k == "op" ? Key::op : k == "args" ? Key::args : k == "lengths" ? Key::lengths : Key::other;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    error_ = what;
    // The reader was shown a stand-in for a NUL byte (see readable_header):
    // name the byte that is really there.
    if (position > 0 && position - 1 < text_.size() && text_[position - 1] == 0) {
      if (const auto at = error_.rfind(nul_stand_in_text); at != error_.npos) {
        error_.replace(at, nul_stand_in_text.size(), "<U+0000>");
      }
    }
    // Syntax errors carry their place already; range errors such as number
    // overflow do not.
    if (dynamic_cast<const json::parse_error*>(&ex) == nullptr) {
      error_ += " at " + position_text(text_, position);
    }
    return false;
  }

  const std::string& error() const { return error_; }

  // Checks 4 to 8 on what was collected; empty when all pass.
  std::string_view header_fault() const {
    if (!op_is_string_) return "Missing operation";
    if (!args_present_) return "Missing arguments";
    if (args_bad_) return "Arguments must be finite numbers";
    if (!lengths_present_) return "Missing buffer lengths";
    if (arg_count_ > max_args || length_count_ > max_buffers) return "Too many arguments or buffers";
    return {};
  }

  void fill(Request& request) const {
    request.op = op_;
    request.arg_count = arg_count_;
    std::copy_n(args_.begin(), arg_count_, request.arg_values.begin());
  }
  std::size_t length_count() const { return length_count_; }
  const Length& length(std::size_t i) const { return lengths_[i]; }

 private:
  // Elements of `args` and `lengths` sit at depth 2 inside their array.
  bool in_collected_array() const { return depth_ == 2 && collecting_ != Key::other; }

  void element(bool is_number, double v, const Length& length) {
    if (collecting_ == Key::args) {
      if (!is_number) args_bad_ = true;
      if (arg_count_ < max_args) args_[arg_count_] = v;
      ++arg_count_;
    } else {
      if (length_count_ < max_buffers) lengths_[length_count_] = is_number ? length : Length{};
      ++length_count_;
    }
  }

  // A non-container value: an array element, a key's value, or the root.
  bool scalar(bool is_number, double v = 0, const Length& length = {}) {
    if (in_collected_array()) {
      element(is_number, v, length);
    } else if (depth_ == 1 && root_object_) {
      assign_key(false);
    }
    return true;
  }
  bool number(double v, const Length& length) { return scalar(std::isfinite(v), v, length); }

  // The current top-level key receives a value; `array` says whether it is one.
  void assign_key(bool array) {
    switch (key_) {
      case Key::op: op_is_string_ = false; break;
      case Key::args:
        args_present_ = array;
        args_bad_ = false;
        arg_count_ = 0;
        break;
      case Key::lengths:
        lengths_present_ = array;
        length_count_ = 0;
        break;
      case Key::other: break;
    }
  }

  bool open(bool object) {
    if (depth_ == max_json_depth) {
      error_ = "parse error at " + position_text(text_, offset_after_bracket(text_, opened_ + 1)) +
               ": nesting deeper than " + std::to_string(max_json_depth) + " levels";
      return false;
    }
    ++opened_;
    if (depth_ == 0) {
      root_object_ = object;
    } else if (in_collected_array()) {
      element(false, 0, {});
    } else if (depth_ == 1 && root_object_) {
      assign_key(!object);
      if (!object && (key_ == Key::args || key_ == Key::lengths)) collecting_ = key_;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) collecting_ = Key::other;
    return true;
  }

  std::span<const std::uint8_t> text_;
  std::string error_;
  std::size_t depth_ = 0;
  std::size_t opened_ = 0;
  bool root_object_ = false;
  Key key_ = Key::other;
  Key collecting_ = Key::other;

  bool op_is_string_ = false;
  std::string op_;
  bool args_present_ = false;
  bool args_bad_ = false;
  std::size_t arg_count_ = 0;
  std::array<double, max_args> args_{};
  bool lengths_present_ = false;
  std::size_t length_count_ = 0;
  std::array<Length, max_buffers> lengths_{};
};

// The JSON reader takes a NUL byte outside a string for the end of its
// input, which would let a header end early and the bytes after it pass
// unread. Such NULs are shown to it as U+0001, which it refuses where a NUL
// stands; NULs inside strings are left for it to refuse itself. Headers
// without a NUL (all real ones) are read in place.
std::span<const std::uint8_t> readable_header(std::span<const std::uint8_t> header, std::vector<std::uint8_t>& copy) {
  if (std::find(header.begin(), header.end(), std::uint8_t{0}) == header.end()) return header;
  copy.assign(header.begin(), header.end());
  StringScan scan;
  for (auto& c : copy) {
    if (scan.outside(c) && c == 0) c = nul_stand_in;
  }
  return copy;
}

PacketRead refuse(std::string_view sentence) {
  PacketRead result;
  result.error = sentence;
  return result;
}

std::size_t header_length(std::span<const std::uint8_t> front) {
  return std::size_t{front[0]} | std::size_t{front[1]} << 8 | std::size_t{front[2]} << 16 |
         std::size_t{front[3]} << 24;
}

// Where buffer `index`, `length` bytes from byte `at` of the packet, lies;
// nothing when it does not lie within one piece.
using BufferAt = std::optional<std::span<const std::uint8_t>> (*)(const void* pieces, std::size_t index,
                                                                    std::size_t at, std::size_t length);

// The checks on a packet of n bytes whose first piece `front` holds at least
// the length field and the header. `cut` is asked for each buffer's bytes.
PacketRead read_from(std::size_t n, std::span<const std::uint8_t> front, const void* pieces, BufferAt cut,
                     bool& whole) {
  whole = true;
  if (n < 4 || n > max_packet_bytes) return refuse("Invalid packet size");
  const std::size_t header_bytes = header_length(front);
  if (header_bytes > max_header_bytes || header_bytes > n - 4) return refuse("Invalid packet header");

  const auto header = front.subspan(4, header_bytes);
  std::vector<std::uint8_t> header_copy;
  const auto text = readable_header(header, header_copy);
  HeaderSax sax(header);
  if (!json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false)) {
    return refuse(sax.error());
  }
  if (const auto fault = sax.header_fault(); !fault.empty()) return refuse(fault);

  PacketRead result;
  sax.fill(result.request);
  std::size_t at = 4 + header_bytes;
  for (std::size_t i = 0; i < sax.length_count(); ++i) {
    const Length& length = sax.length(i);
    if (length.kind == LengthKind::invalid) return refuse("Invalid buffer length");
    if (length.kind == LengthKind::huge || length.value > n - at) return refuse("Truncated buffer");
    const auto bytes = cut(pieces, i, at, static_cast<std::size_t>(length.value));
    if (!bytes) {
      whole = false;
      return result;
    }
    result.request.buffer_views[i] = *bytes;
    at += static_cast<std::size_t>(length.value);
  }
  result.request.buffer_count = sax.length_count();
  if (at != n) return refuse("Unexpected packet data");
  return result;
}

}  // namespace

PacketRead read_packet(std::span<const std::uint8_t> packet) {
  bool whole = true;
  const BufferAt cut = [](const void* p, std::size_t, std::size_t at, std::size_t length) {
    return std::optional{static_cast<const std::span<const std::uint8_t>*>(p)->subspan(at, length)};
  };
  // The length field is only read once the size check has passed.
  const std::uint8_t none[4] = {};
  return read_from(packet.size(), packet.size() >= 4 ? packet : std::span<const std::uint8_t>(none), &packet, cut,
                   whole);
}

PacketRead read_packet(std::span<const std::span<const std::uint8_t>> pieces) {
  if (pieces.size() == 1) return read_packet(pieces[0]);
  std::size_t n = 0;
  for (const auto& piece : pieces) n += piece.size();
  if (n < 4 || n > max_packet_bytes) return refuse("Invalid packet size");

  if (!pieces.empty() && pieces[0].size() >= 4 && pieces[0].size() == 4 + header_length(pieces[0])) {
    // Buffer i is piece i + 1 when it starts where that piece starts and fills it.
    const BufferAt cut = [](const void* p, std::size_t index, std::size_t at,
                            std::size_t length) -> std::optional<std::span<const std::uint8_t>> {
      const auto& all = *static_cast<const std::span<const std::span<const std::uint8_t>>*>(p);
      std::size_t start = 0;
      for (std::size_t k = 0; k <= index && k < all.size(); ++k) start += all[k].size();
      if (index + 1 >= all.size() || start != at || all[index + 1].size() != length) return std::nullopt;
      return all[index + 1];
    };
    bool whole = true;
    PacketRead result = read_from(n, pieces[0], &pieces, cut, whole);
    if (whole) return result;
  }
  PacketRead result;
  std::vector<std::uint8_t> joined;
  joined.reserve(n);
  for (const auto& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  result = read_packet(joined);
  result.joined = std::move(joined);  // the views point into it; moving keeps its bytes in place
  return result;
}

}  // namespace ossel::core::wire
