// The free-memory figure large page work is weighed against.

#include <gtest/gtest.h>

#include <cstring>

#include "pixel_core/native/host_memory.hpp"
#include "pixel_core/tests/packets.hpp"

namespace ossel::core::testing {
namespace {

// Each text mimics the kernel's meminfo lines; a figure comes back only when the exact
// MemAvailable key carries a whole number in kB that fits in 64 bits, and it is scaled by 1024, so
// 7 kB gives 7168 bytes.
TEST(HostMemory, ReadsMemAvailableInBytes) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"among the other lines",
       "MemTotal:       24605640 kB\nMemFree:         1234567 kB\nMemAvailable:   20123456 kB\nBuffers: 1 kB\n",
       20123456ull * 1024},
      {"last line without a newline", "MemFree: 5 kB\nMemAvailable: 7 kB", 7ull * 1024},
      {"tabs before the figure", "MemAvailable:\t\t0 kB\n", 0},
      {"missing (an old kernel)", "MemTotal: 10 kB\nMemFree: 5 kB\n", std::nullopt},
      {"no figure", "MemAvailable:  kB\n", std::nullopt},
      {"another unit", "MemAvailable: 7 MB\n", std::nullopt},
      {"a longer key that starts alike is not it", "MemAvailableX: 7 kB\n", std::nullopt},
      {"too large for 64 bits", "MemAvailable: 99999999999999999999 kB\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mem_available_bytes(c.text), c.bytes) << c.name;
}

TEST(HostMemory, TheCoreAnswersThisMachinesFigure) {
  const NativeReply reply = call("memory_available", {});
  ASSERT_TRUE(reply.ok) << reply.error;
  // The figure travels as one double, so the reply must be exactly its size before memcpy copies
  // the bytes into an aligned value.
  ASSERT_EQ(reply.bytes.size(), sizeof(double));
  double value = 0;
  std::memcpy(&value, reply.bytes.data(), sizeof value);
  const std::optional<std::uint64_t> now = host_mem_available();
  ASSERT_TRUE(now.has_value());
  // Other work on the machine moves the figure between the two reads.
  EXPECT_GT(value, 0);
  // The allowed gap is 4 GiB, that is 4 × 1,073,741,824 = 4,294,967,296 bytes.
  EXPECT_NEAR(value, static_cast<double>(*now), 4.0 * (1 << 30));
}

}  // namespace
}  // namespace ossel::core::testing
