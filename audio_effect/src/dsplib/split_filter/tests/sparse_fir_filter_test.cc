#include "audio_effect/src/dsplib/split_filter/sparse_fir_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The filter over a stream cut into blocks of every size, shorter and longer
// than its history, equals the direct convolution of the whole stream, to the
// bit: each output sums its taps in tap order from zero.
TEST(SparseFIRFilter, BlocksEqualTheDirectConvolutionOfTheStream) {
  const float taps[] = {0.25f, -0.5f, 0.125f, 0.75f};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(2000);
  for (float& v : x) v = dist(rng);
  const size_t blockSizes[] = {1, 3, 15, 16, 17, 160, 5, 400};

  for (size_t count : {3u, 4u}) {
    for (size_t spacing : {1u, 4u}) {
      for (size_t offset : {0u, 1u, 3u}) {
        webrtcimported::SparseFIRFilter filter(taps, count, spacing, offset);
        std::vector<float> y(x.size());
        size_t pos = 0;
        for (size_t b = 0; pos < x.size(); ++b) {
          const size_t n = std::min(blockSizes[b % 8], x.size() - pos);
          filter.apply(kivocore::span<const float>(x.data() + pos, n),
                       kivocore::span<float>(y.data() + pos, n));
          pos += n;
        }
        for (size_t k = 0; k < x.size(); ++k) {
          float expected = 0.0f;
          for (size_t j = 0; j < count; ++j) {
            const size_t lag = j * spacing + offset;
            expected += taps[j] * (k >= lag ? x[k - lag] : 0.0f);
          }
          ASSERT_EQ(y[k], expected)
              << count << " taps, spacing " << spacing << ", offset " << offset << ", sample " << k;
        }
      }
    }
  }
}

}  // namespace
