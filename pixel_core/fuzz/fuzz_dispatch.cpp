// libFuzzer target: any bytes at all go to the core's entry, which must
// answer with either reply bytes or one sentence, and never crash, leak or
// hang.

#include <cstddef>
#include <cstdint>

#include "pixel_core/native/dispatch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ossel::core::NativeReply reply = ossel::core::dispatch_native_call({data, size});
  if (reply.ok != reply.error.empty()) __builtin_trap();
  if (!reply.ok && !reply.bytes.empty()) __builtin_trap();
  return 0;
}
