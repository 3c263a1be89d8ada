/*
 * Holds the scaling routines to the exact bits of the plain loop in three modes: writing, writing
 * over silence and adding. Each combination of mode, length and gain runs twice, once into a
 * separate target and once with source and target the same. A final case pins the plain loop
 * itself, since the comparisons only show that the forms agree with it.
 */
#include "common_util/sample_scale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "common_util/cpu_features.h"

namespace {

using kivocore::ScaleMode;
using ScaleForm = void (*)(ScaleMode, kivocore::span<const float>, kivocore::span<float>, float);

uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Every form against the plain loop, bit for bit, for each mode at odd and
// even lengths, in place too; -0 inputs show the over-silence add.
TEST(SampleScale, EveryFormGivesThePlainLoopsBits) {
  std::vector<std::pair<const char*, ScaleForm>> forms = {{"chosen", kivocore::scaleSamples}};
#if defined(__x86_64__) || defined(__i386__)
  if (kivocore::cpuFeatures().avx2) forms.push_back({"avx", kivocore::scaleSamples_AVX});
#endif
  for (const ScaleMode mode : {ScaleMode::kWrite, ScaleMode::kOverSilence, ScaleMode::kAdd}) {
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 17u, 512u, 1001u}) {
      std::vector<float> from(n), start(n);
      for (size_t i = 0; i < n; ++i) {
        // Negative zeros fall on every fourth input and every third target sample, so at indexes 0
        // and 12 both meet, where adding must keep the sign.
        from[i] = i % 4 == 0 ? -0.0f : 0.37f * static_cast<float>(i) - 20.0f;
        start[i] = i % 3 == 0 ? -0.0f : 1.0f / static_cast<float>(i + 1);
      }
      // Infinity times the gain 0 is NaN, and its bits are compared as well.
      if (n > 5) from[5] = std::numeric_limits<float>::infinity();
      for (const float gain : {1.0f, 0.70710677f, 0.0f}) {
        std::vector<float> expected = start;
        kivocore::scaleSamples_Plain(mode, from, expected, gain);
        for (const auto& form : forms) {
          std::vector<float> out = start;
          form.second(mode, from, out, gain);
          std::vector<float> same = from;
          form.second(mode, same, same, gain);
          std::vector<float> sameExpected = from;
          kivocore::scaleSamples_Plain(mode, sameExpected, sameExpected, gain);
          for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(bits(out[i]), bits(expected[i])) << form.first << " " << n << " " << i;
            ASSERT_EQ(bits(same[i]), bits(sameExpected[i])) << form.first << " in place " << i;
          }
        }
      }
    }
  }
  std::vector<float> silentZero = {-0.0f};
  kivocore::scaleSamples_Plain(ScaleMode::kOverSilence, silentZero, silentZero, 1.0f);
  // Adding the scaled -0 to a silent +0 gives +0, whereas a plain write would leave -0.
  EXPECT_EQ(bits(silentZero[0]), bits(0.0f));
}

}  // namespace
