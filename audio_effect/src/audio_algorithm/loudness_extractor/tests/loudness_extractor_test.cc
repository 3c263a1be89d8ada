/*
 * Meters generated tones and checks the integrated loudness, the sample peak, the status codes and
 * the exact log texts. FeedPlanar delivers a signal block by block and Read turns the overall
 * features into two floats, so most tests are a feed followed by a read. Other tests cover formats
 * and blocks that are refused, where nothing may reach the meter. The last one replays a block for
 * a simulated hour and watches the heap, using a byte counter chosen according to whether the
 * address sanitizer is active.
 */
#include "audio_effect/src/audio_algorithm/loudness_extractor/loudness_extractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"
#include "common_util/testing/allocation_counter.h"

namespace {

using ostrel::Bus;
using ostrel::FeatureMap;
using ostrel::LoudnessExtractor;
using kivotest::PrintLogCapture;

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

std::vector<float> Sine(float amplitude, float hz, int samples, float phase = 0.0f) {
  std::vector<float> x(samples);
  for (int i = 0; i < samples; ++i) {
    x[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * i / kRate + phase));
  }
  return x;
}

// The two summary values; NaN when a key is missing or holds other than one
// feature of one value.
struct Summary {
  float loudness, peak;
};
// The keys 9 and 10 are written out in the body, so renumbering the extractor's feature constants
// makes these tests fail.
Summary Read(LoudnessExtractor& extractor) {
  const FeatureMap map = extractor.getOverallFeatures();
  const auto value = [&map](int64_t key) {
    const auto it = map.find(key);
    if (it == map.end() || it->second.size() != 1 || it->second[0].values.size() != 1) {
      // Not-a-number fails the equality and tolerance checks alike, so a malformed map shows up as
      // a failed expectation instead of a bad access.
      return std::nanf("");
    }
    return it->second[0].values[0];
  };
  EXPECT_EQ(map.size(), 2u);
  return {value(9), value(10)};
}

// Feeds planar channels in blocks; answers the last status.
int32_t FeedPlanar(LoudnessExtractor& extractor, std::vector<std::vector<float>>& channels,
                   size_t block) {
  int32_t status = 0;
  // The first channel sets the length; the others must be at least as long, or their pointers
  // would run past the end.
  const size_t n = channels[0].size();
  for (size_t start = 0; start < n; start += block) {
    std::vector<float*> pointers;
    // Rebuilt for every block, as each channel's pointer advances with start.
    for (auto& channel : channels) pointers.push_back(channel.data() + start);
    const int len = static_cast<int>(std::min(block, n - start));
    std::vector<Bus> buses{Bus("master", pointers.data(), static_cast<int>(pointers.size()), len)};
    status = extractor.process(buses);
    // Stopping at the first refusal keeps the log to one message for each failed feed.
    if (status != 0) return status;
  }
  return status;
}

TEST(LoudnessExtractor, EmptyAndSilentStreamsReadZero) {
  LoudnessExtractor fresh(kRate, 2);
  EXPECT_EQ(fresh.getType(), 11);
  Summary s = Read(fresh);
  // Nothing has passed the gate, so the meter measures minus infinity, which is reported as 0. A
  // reading of 0 therefore does not mean 0 LUFS.
  EXPECT_EQ(s.loudness, 0.0f);
  EXPECT_EQ(s.peak, 0.0f);
  EXPECT_TRUE(fresh.getFrameFeatures().empty());
  EXPECT_TRUE(fresh.getFeatureDescriptors().empty());

  LoudnessExtractor silent(kRate, 2);
  std::vector<std::vector<float>> zeros(2, std::vector<float>(3 * kRate, 0.0f));
  ASSERT_EQ(FeedPlanar(silent, zeros, 4800), 0);
  s = Read(silent);
  EXPECT_EQ(s.loudness, 0.0f);
  EXPECT_EQ(s.peak, 0.0f);
}

TEST(LoudnessExtractor, ReferenceToneReadsMinus23Lufs) {
  // A 1 kHz sine of peak 0.1 (-20 dBFS) is -23 LUFS.
  LoudnessExtractor extractor(kRate, 1);
  // The tone has 48 samples per period, so a sample falls on the crest and the sample peak can
  // reach the full 0.1.
  std::vector<std::vector<float>> tone{Sine(0.1f, 1000.0f, 5 * kRate)};
  ASSERT_EQ(FeedPlanar(extractor, tone, 1024), 0);
  const Summary s = Read(extractor);
  EXPECT_NEAR(s.loudness, -23.0f, 0.1f);
  EXPECT_NEAR(s.peak, 0.1f, 1e-4f);
}

TEST(LoudnessExtractor, PlanarAndInterleavedGiveTheSameSummary) {
  std::vector<std::vector<float>> planar{Sine(0.3f, 440.0f, 3 * kRate),
                                         Sine(0.05f, 2500.0f, 3 * kRate, 1.0f)};
  std::vector<float> mixed;
  for (int i = 0; i < 3 * kRate; ++i) mixed.insert(mixed.end(), {planar[0][i], planar[1][i]});
  LoudnessExtractor a(kRate, 2), b(kRate, 2);
  // Blocks of 777 frames here against 1000 below: the summary must not depend on where the stream
  // is cut either.
  ASSERT_EQ(FeedPlanar(a, planar, 777), 0);
  // start counts values, not frames: 2000 values are 1000 stereo frames, and the remainder is
  // halved for the same reason.
  for (size_t start = 0; start < mixed.size(); start += 2 * 1000) {
    const int frames = static_cast<int>(std::min<size_t>(1000, (mixed.size() - start) / 2));
    std::vector<Bus> buses{Bus("master", mixed.data() + start, 2, frames)};
    ASSERT_EQ(b.process(buses), 0);
  }
  const Summary sa = Read(a), sb = Read(b);
  EXPECT_FLOAT_EQ(sa.loudness, sb.loudness);
  EXPECT_FLOAT_EQ(sa.peak, sb.peak);
  EXPECT_NEAR(sa.peak, 0.3f, 1e-4f);  // the largest of the two channels
}

TEST(LoudnessExtractor, ResetKeepsMeasuringTheWholeStream) {
  std::vector<std::vector<float>> first{Sine(0.5f, 300.0f, 2 * kRate)};
  std::vector<std::vector<float>> second{Sine(0.05f, 300.0f, 2 * kRate)};
  std::vector<std::vector<float>> whole{first[0]};
  whole[0].insert(whole[0].end(), second[0].begin(), second[0].end());
  LoudnessExtractor split(kRate, 1), once(kRate, 1);
  ASSERT_EQ(FeedPlanar(split, first, 4800), 0);
  split.reset();
  ASSERT_EQ(FeedPlanar(split, second, 4800), 0);
  ASSERT_EQ(FeedPlanar(once, whole, 4800), 0);
  // Had reset cleared the meter, the split stream would report only its second half, which is 20
  // dB quieter, and a peak of 0.05.
  EXPECT_FLOAT_EQ(Read(split).loudness, Read(once).loudness);
  EXPECT_FLOAT_EQ(Read(split).peak, 0.5f);
}

TEST(LoudnessExtractor, RefusesBlocksItCannotMeter) {
  PrintLogCapture log;
  LoudnessExtractor extractor(kRate, 2);
  std::vector<Bus> none;
  EXPECT_EQ(extractor.process(none), -1);
  std::vector<Bus> empty(1);
  EXPECT_EQ(extractor.process(empty), -1);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"[LoudnessExtractor]: invalid bus array",
                                                   "[LoudnessExtractor]: invalid bus array"}));
  // A block narrower or wider than the meter is refused, not read past.
  for (int channels : {1, 3}) {
    log.Clear();
    std::vector<std::vector<float>> block(channels, std::vector<float>(256, 0.5f));
    // The 256 samples fit in one block, so process runs once and logs once.
    EXPECT_EQ(FeedPlanar(extractor, block, 256), -1) << channels;
    ASSERT_EQ(log.Lines().size(), 1u);
    // 6 is the value of OSTREL_LOG_ERROR, the level with which the extractor logs a refusal.
    EXPECT_EQ(log.Lines()[0].level, 6);
    EXPECT_EQ(log.Texts()[0], "[LoudnessExtractor]: block has " + std::to_string(channels) +
                                  " channels, the meter measures 2");
  }
  // Nothing refused was metered.
  EXPECT_EQ(Read(extractor).peak, 0.0f);
}

TEST(LoudnessExtractor, WithoutAMeterEveryCallFails) {
  const struct {
    int64_t rate, channels;
    // The first three formats are turned down before the meter is created; 2^40 channels do not
    // fit an unsigned int and would be cut to 0. A count or rate of 0 passes that check and is
    // refused by the meter library itself.
    const char* construction;
  } cases[] = {{-1, 2, "[LoudnessExtractor]: invalid sample rate or channels"},
               {kRate, -2, "[LoudnessExtractor]: invalid sample rate or channels"},
               {kRate, int64_t{1} << 40, "[LoudnessExtractor]: invalid sample rate or channels"},
               {kRate, 0, "[LoudnessExtractor]: cannot init ebur128"},
               {0, 1, "[LoudnessExtractor]: cannot init ebur128"}};
  for (const auto& c : cases) {
    // The capture must exist before the extractor, because the first expected message comes from
    // the constructor.
    PrintLogCapture log;
    LoudnessExtractor extractor(c.rate, c.channels);
    std::vector<std::vector<float>> block(1, std::vector<float>(64, 0.1f));
    // One channel is enough whatever the case declares, since the missing meter is noticed before
    // the channel count.
    EXPECT_EQ(FeedPlanar(extractor, block, 64), -1);
    EXPECT_TRUE(extractor.getOverallFeatures().empty());
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{
                  c.construction,
                  "[LoudnessExtractor]: ebur128 is nullptr, cannot process before ebur128 createad",
                  "[LoudnessExtractor]: ebur128 is nullptr"}))
        << c.rate << " " << c.channels;
  }
}

}  // namespace

// Heap bytes in use, from the sanitizer's allocator where one is linked.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// Some compilers announce the sanitizer through this macro and others through __has_feature. That
// test is nested above because a compiler lacking __has_feature could not parse its use in the
// same condition.
#define KIVO_TEST_ASAN 1
#endif
#ifdef KIVO_TEST_ASAN
// Declared here: the sanitizer's interface headers are not always installed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
// The sanitizer brings its own allocator, so the C library's statistics would not see these
// allocations.
size_t HeapBytesInUse() { return __sanitizer_get_current_allocated_bytes(); }
#else
#include <malloc.h>
size_t HeapBytesInUse() { return mallinfo2().uordblks; }
#endif

namespace {

// A simulated hour of metering in large blocks (8 kHz keeps it quick; the
// meter's gating blocks are 100 ms whatever the rate): the meter's memory
// stays flat after the first minutes, where a meter without histogram mode
// keeps a node per 100 ms (36000 an hour), and no process call allocates.
TEST(LoudnessExtractor, MemoryStaysFlatOverAnHour) {
  constexpr int kLowRate = 8000;
  LoudnessExtractor extractor(kLowRate, 1);
  // 10 s of 1 kHz is a whole number of periods, so replaying the block gives a continuous tone
  // without a click at the seam.
  std::vector<float> block(10 * kLowRate);  // 10 s
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = 0.1f * static_cast<float>(std::sin(2.0 * kPi * 1000.0 * i / kLowRate));
  }
  float* pointers[1] = {block.data()};
  std::vector<Bus> buses{Bus("master", pointers, 1, static_cast<int>(block.size()))};
  for (int i = 0; i < 36; ++i) ASSERT_EQ(extractor.process(buses), 0);  // 6 minutes
  // Read after the warm-up and before the counter starts, so that whatever the meter sets up early
  // counts as neither growth nor an allocation.
  const size_t before = HeapBytesInUse();
  kivo_test::AllocationCounter counter;
  for (int i = 0; i < 324; ++i) ASSERT_EQ(extractor.process(buses), 0);  // to 60 minutes
  // Counting ends before the summary is read, because building the feature map allocates.
  EXPECT_EQ(counter.stop(), 0u);
  const size_t after = HeapBytesInUse();
  // A node for every 100 ms would add 32400 of them over these 54 minutes, far beyond the 16 KiB
  // of slack. The slack is added to before, not taken from after, so a shrinking heap cannot wrap
  // the unsigned value.
  EXPECT_LT(after, before + 16 * 1024) << "grew by " << (after - before) << " bytes";
  const Summary summary = Read(extractor);
  EXPECT_NEAR(summary.loudness, -23.0f, 1.0f);  // a 1 kHz sine at -23 dBFS RMS
  EXPECT_NEAR(summary.peak, 0.1f, 1e-3f);
}

}  // namespace
