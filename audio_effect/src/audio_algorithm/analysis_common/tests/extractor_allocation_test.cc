// The extractors allocate nothing per process call after the first, nor per
// feature read into a kept map, whatever the rate, layout and block sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "audio_effect/src/include/framework/extractor_factory.h"
#include "common_util/testing/allocation_counter.h"

namespace {

using ostrel::Bus;

// Runs each extractor type at each rate in both layouts. One uncounted process and read come
// first, then 300 blocks of random size must add no allocation in either call.
TEST(ExtractorAllocation, NothingPerBlockOrFeatureReadAfterTheFirst) {
  constexpr size_t kLargest = 2048;
  const struct {
    int32_t type;
    const char* name;
  } types[] = {{1, "onset"}, {3, "volume"}, {11, "loudness"}};
  for (const auto& type : types) {
    for (const int rate : {8000, 16000, 44100, 48000}) {
      for (const bool interleaved : {false, true}) {
        SCOPED_TRACE(std::string(type.name) + " at " + std::to_string(rate) +
                     (interleaved ? " interleaved" : " planar"));
        const int channels = 2;
        std::unique_ptr<ostrel::Extractor> extractor =
            ExtractorFactory::createExtractor(type.type, rate, channels);
        ASSERT_NE(extractor, nullptr);
        // Room for 2048 frames of two channels: the interleaved bus reads them as pairs, the
        // planar one as two halves of 2048.
        std::vector<float> samples(kLargest * channels);
        for (size_t i = 0; i < samples.size(); ++i) {
          samples[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        }
        std::vector<float*> planar = {samples.data(), samples.data() + kLargest};
        const auto process = [&](size_t n) {
          std::vector<Bus> buses;
          if (interleaved) {
            buses.emplace_back("master", samples.data(), channels, static_cast<int>(n));
          } else {
            buses.emplace_back("master", planar.data(), channels, static_cast<int>(n));
          }
          kivo_test::AllocationCounter counter;  // the buses are the host's, not counted
          const int32_t status = extractor->process(buses);
          // The count is taken before the assertion below, so that nothing the test framework
          // allocates is added to it.
          const size_t made = counter.stop();
          // Without this check, a process call that failed early would pass as one that allocates
          // nothing.
          EXPECT_GE(status, 0);
          return made;
        };
        ostrel::FeatureMap features;
        // The warm-up block has the largest size used, so buffers that grow with the block have
        // reached their full length before counting starts.
        process(kLargest);
        extractor->readFrameFeatures(features);

        // The seed is fixed for each rate and type, so a failing sequence of block sizes comes
        // back on the next run.
        std::mt19937 random(static_cast<unsigned>(rate) + type.type);
        std::uniform_int_distribution<size_t> size(1, kLargest);
        size_t allocations = 0;
        for (int call = 0; call < 300; ++call) {
          allocations += process(size(random));
          // Reading is counted apart from process, and the same map is passed each time so that
          // its entries can be reused.
          kivo_test::AllocationCounter counter;
          extractor->readFrameFeatures(features);
          allocations += counter.stop();
        }
        EXPECT_EQ(allocations, 0u);
      }
    }
  }
}

// Reading into a kept map hands out what getFrameFeatures would, each value
// once, and empties the vectors when nothing waits.
TEST(ExtractorAllocation, ReadingIntoAKeptMapMatchesGetFrameFeatures) {
  for (const int32_t type : {1, 3}) {
    // Reading hands out each value once, so a single extractor could not serve both ways of
    // reading; two of them are fed the same samples instead.
    std::unique_ptr<ostrel::Extractor> fresh = ExtractorFactory::createExtractor(type, 44100, 1);
    std::unique_ptr<ostrel::Extractor> kept = ExtractorFactory::createExtractor(type, 44100, 1);
    std::vector<float> x(4410);
    ostrel::FeatureMap features;
    size_t total = 0;
    for (int block = 0; block < 40; ++block) {
      for (size_t i = 0; i < x.size(); ++i) {
        // Clicks every 0.3 s over a quiet tone, so that both kinds report.
        const size_t at = static_cast<size_t>(block) * x.size() + i;
        // The period of 13230 samples is 0.3 s at 44.1 kHz and spans three blocks of 4410, so
        // clicks of 40 samples begin at the start of blocks 0, 3, 6 and so on.
        x[i] = (at % 13230 < 40 ? 0.9f : 0.0f) + 0.05f * static_cast<float>(std::sin(0.03 * at));
      }
      float* channels[1] = {x.data()};
      std::vector<Bus> a{Bus("master", channels, 1, static_cast<int>(x.size()))};
      std::vector<Bus> b{Bus("master", channels, 1, static_cast<int>(x.size()))};
      fresh->process(a);
      kept->process(b);
      const ostrel::FeatureMap expected = fresh->getFrameFeatures();
      kept->readFrameFeatures(features);
      for (const auto& entry : features) {
        const auto it = expected.find(entry.first);
        // A name that the fresh map lacks counts as zero features, so the kept map may still hold
        // that name, but its vector must be empty and not show an earlier block's values.
        const size_t count = it == expected.end() ? 0 : it->second.size();
        // This has to stop the test on a mismatch, as the loop below indexes both vectors up to
        // count.
        ASSERT_EQ(entry.second.size(), count) << type << " block " << block;
        total += count;
        for (size_t k = 0; k < count; ++k) {
          EXPECT_EQ(entry.second[k].time, it->second[k].time);
          EXPECT_EQ(entry.second[k].values, it->second[k].values);
        }
      }
      // The loop above visits the kept map's names only; this one catches a name that is missing
      // from it.
      for (const auto& entry : expected) EXPECT_EQ(features.count(entry.first), 1u);
    }
    // Two extractors that report nothing would agree on every block, so some features must really
    // have been compared.
    EXPECT_GT(total, 3u) << type;
  }
}

}  // namespace
