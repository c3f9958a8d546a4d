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
  bool ok = false;  // true: bytes is the reply; false: error is the sentence
  std::vector<std::uint8_t> bytes;
  std::string error;
};

// Never throws: a malformed packet, a refused argument, memory that cannot
// be had or any other failure becomes the reply's sentence.
NativeReply dispatch_native_call(std::span<const std::uint8_t> body) noexcept;

}  // namespace ossel::core
