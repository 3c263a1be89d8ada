/*
 * Runs the plain, vector and default forms of the sample copy and exchange through the same
 * checks, so they must agree on results and on where they stop writing. Buffers hold counting
 * values, which makes a misplaced sample show up as a wrong number, and -1 guards catch writes
 * past a run. The copy is tried on separate buffers and on runs that overlap with the target in
 * front. The exchange, which moves the block out to one run while filling it from another, gets
 * the same two treatments.
 */
#include "common_util/sample_copy.h"

#include <gtest/gtest.h>

#include "common_util/cpu_features.h"

#include <numeric>
#include <vector>

namespace {

using CopyForm = void (*)(kivocore::span<const float>, kivocore::span<float>);

// The AVX form joins the list only when the processor reports AVX2, because running instructions
// it lacks would end the whole test program.
std::vector<CopyForm> Forms() {
  std::vector<CopyForm> forms{kivocore::copySamples, kivocore::copySamples_Plain};
#if defined(__x86_64__) || defined(__i386__)
  forms.push_back(kivocore::copySamples_SSE2);
  if (kivocore::cpuFeatures().avx2) forms.push_back(kivocore::copySamples_AVX);
#endif
  return forms;
}

TEST(SampleCopy, EveryFormCopiesEveryLengthAndOffset) {
  // The farthest read is offset 5 plus length 150, so 200 samples suffice. Counting from 1 keeps
  // the source values distinct from the -1 guards.
  std::vector<float> source(200);
  std::iota(source.begin(), source.end(), 1.0f);
  for (CopyForm copy : Forms()) {
    for (size_t n : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 100, 150}) {
      for (size_t offset : {0, 1, 5}) {
        // The run starts at element 1, leaving a guard on each side: target[0] and target[1 + n]
        // must still be -1 afterwards, even for n = 0.
        std::vector<float> target(source.size() + 2, -1.0f);
        copy(kivocore::span<const float>(source.data() + offset, n),
             kivocore::span<float>(target.data() + 1, n));
        EXPECT_EQ(target[0], -1.0f);
        for (size_t i = 0; i < n; ++i)
          ASSERT_EQ(target[1 + i], source[offset + i]) << n << " " << i;
        EXPECT_EQ(target[1 + n], -1.0f) << n;
      }
    }
  }
}

TEST(SampleCopy, MovesTowardTheFrontOverOverlappingRuns) {
  for (CopyForm copy : Forms()) {
    // Storing buffer[5] with shift 1 destroys source sample 4, so a form must have loaded that
    // sample by then. Larger shifts move the overlap to other distances.
    for (size_t shift : {1, 3, 4, 8, 16, 33, 40}) {
      std::vector<float> buffer(120);
      std::iota(buffer.begin(), buffer.end(), 0.0f);
      const size_t n = buffer.size() - shift;
      copy(kivocore::span<const float>(buffer.data() + shift, n),
           kivocore::span<float>(buffer.data(), n));
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(buffer[i], static_cast<float>(i + shift)) << shift;
    }
  }
}

using ExchangeForm = void (*)(kivocore::span<float>, kivocore::span<const float>,
                              kivocore::span<float>);

TEST(SampleCopy, EveryExchangeFormHandsBackAndTakesIn) {
  std::vector<ExchangeForm> forms{kivocore::exchangeSamples, kivocore::exchangeSamples_Plain};
#if defined(__x86_64__) || defined(__i386__)
  forms.push_back(kivocore::exchangeSamples_SSE2);
  if (kivocore::cpuFeatures().avx2) forms.push_back(kivocore::exchangeSamples_AVX);
#endif
  for (ExchangeForm exchange : forms) {
    std::vector<size_t> lengths(73);  // every group count and tail of the short runs
    std::iota(lengths.begin(), lengths.end(), size_t{0});
    for (size_t n : {100, 127, 128, 131, 200}) lengths.push_back(n);
    for (size_t n : lengths) {
      std::vector<float> block(n + 1, -1.0f), from(n + 1), to(n + 1, -1.0f);
      for (size_t i = 0; i < n; ++i) {
        block[i] = static_cast<float>(i);
        from[i] = static_cast<float>(1000 + i);
      }
      exchange(kivocore::span<float>(block.data(), n), kivocore::span<const float>(from.data(), n),
               kivocore::span<float>(to.data(), n));
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(block[i], static_cast<float>(1000 + i)) << n;
        ASSERT_EQ(to[i], static_cast<float>(i)) << n;
      }
      EXPECT_EQ(block[n], -1.0f);
      EXPECT_EQ(to[n], -1.0f);
    }
    // The target starting a little below the source in one run, at every
    // place modulo a vector group (long runs align their stores first).
    for (size_t shift : {1, 2, 7, 8, 9, 33}) {
      for (size_t n : lengths) {
        for (size_t place = 0; place < 8; ++place) {
          // With place 2, n 3 and shift 1 the ring holds 0 to 5: the block receives 3, 4, 5, and
          // ring[2..4] becomes 1000 to 1002.
          std::vector<float> block(n), ring(place + n + shift);
          std::iota(block.begin(), block.end(), 1000.0f);
          std::iota(ring.begin(), ring.end(), 0.0f);
          float* to = ring.data() + place;
          exchange(kivocore::span<float>(block.data(), n),
                   kivocore::span<const float>(to + shift, n), kivocore::span<float>(to, n));
          for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(block[i], static_cast<float>(place + i + shift)) << shift << " " << n;
            ASSERT_EQ(to[i], static_cast<float>(1000 + i)) << shift << " " << n;
          }
          // The last samples of the source lie beyond the target and must keep their values; in
          // that example to[3] is still 5.
          for (size_t i = n; i < n + shift; ++i) {
            ASSERT_EQ(to[i], static_cast<float>(place + i)) << shift << " " << n;
          }
        }
      }
    }
  }
}

}  // namespace
