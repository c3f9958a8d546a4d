#pragma once
// The native core's single entry: one request packet in, the operation's
// reply bytes or one error sentence out. Stateless and safe to call from
// several threads at once.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ossel::core {

struct NativeReply {
  bool ok = false;  // true: bytes (or the reply memory) is the reply; false: error is the sentence
  std::vector<std::uint8_t> bytes;
  std::string error;
  bool in_reply_memory = false;  // the reply was written into ReplyMemory instead of bytes
};

// Memory of the caller's that an operation may write its reply into, saving
// a fresh buffer and a copy (the web view hands out its own arrays).
class ReplyMemory {
 public:
  virtual ~ReplyMemory() = default;
  // n writable bytes, apart from every buffer of the call, or an empty span
  // when they cannot be had.
  virtual std::span<std::uint8_t> allocate(std::size_t n) = 0;
};

// Never throws: a malformed packet, a refused argument, memory that cannot
// be had or any other failure becomes the reply's sentence.
NativeReply dispatch_native_call(std::span<const std::uint8_t> body) noexcept;

// The packet given as its pieces (see wire::read_packet): the same checks,
// the same reply. Operations with large replies may write them into
// `memory` (when given) and say so in the reply.
NativeReply dispatch_native_call(std::span<const std::span<const std::uint8_t>> pieces,
                                 ReplyMemory* memory) noexcept;

}  // namespace ossel::core
