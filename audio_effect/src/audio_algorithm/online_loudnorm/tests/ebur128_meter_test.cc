#include "audio_effect/src/audio_algorithm/online_loudnorm/ebur128_meter.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstddef>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_HAS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KIVO_HAS_ASAN 1
#endif
#if defined(KIVO_HAS_ASAN)
// The sanitizer runtime's own count: its allocator bypasses mallinfo.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ostrel::new_loudnorm {
namespace {

size_t HeapInUse() {
#if defined(KIVO_HAS_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A meter that runs for the length of a stream must not grow with it.
TEST(Ebur128Meter, MemoryStaysBoundedOverALongStream) {
  constexpr unsigned kRate = 48000;
  Ebur128Meter meter(1, kRate);
  std::vector<float> block(kRate / 10);
  for (size_t i = 0; i < block.size(); ++i) block[i] = 0.1f * std::sin(0.05f * i);
  for (int i = 0; i < 100; ++i) meter.addFrames(block);  // 10 s to settle
  const size_t before = HeapInUse();
  for (int i = 0; i < 3000; ++i) meter.addFrames(block);  // 5 minutes more
  const size_t after = HeapInUse();
  EXPECT_LT(after > before ? after - before : 0, 16u * 1024u);
  EXPECT_NEAR(meter.global(), 10 * std::log10(0.5 * 0.01) - 0.691, 0.2);
}

}  // namespace
}  // namespace ostrel::new_loudnorm
