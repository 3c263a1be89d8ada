// Extractor handles as a host sees them, through the public header alone:
// F0 (identify 200), volume (203) and onset (201) detection, their feature
// sets and their refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/f0_detection/f0_tracker.h"
#include "kivo_interface/src/capi/tests/host_log.h"
#include "kivocore/kivo_core.h"

namespace {

struct Frame {
  float position;
  std::vector<float> values;
};

// Reads property 400 or 500 into plain vectors by type code, then releases
// the set the way a host must.
std::vector<std::pair<int32_t, std::vector<Frame>>> ReadFeatures(KIVOCoreHandle handle,
                                                                 int32_t propertyId) {
  property prop = {0, 0, 0, nullptr, 0};
  EXPECT_EQ(KIVOCoreGetPropertyById(handle, propertyId, &prop), 0);
  EXPECT_EQ(prop.type, KIVOCoreDataType_FeatureSet);
  std::vector<std::pair<int32_t, std::vector<Frame>>> result;
  const auto* set = static_cast<const extractorFeatureSet*>(prop.data);
  if (set != nullptr) {
    for (int32_t f = 0; f < set->count; ++f) {
      const extractorFeature& feature = set->features[f];
      std::vector<Frame> frames;
      for (int32_t i = 0; i < feature.frameCount; ++i) {
        const extractorFeatureFrame& frame = feature.frames[i];
        frames.push_back(
            {frame.position, std::vector<float>(frame.values, frame.values + frame.valueCount)});
      }
      result.emplace_back(feature.type, frames);
    }
  }
  EXPECT_EQ(KIVOCoreDestroyProperty(&prop), 0);
  EXPECT_EQ(prop.data, nullptr);
  EXPECT_EQ(KIVOCoreDestroyProperty(&prop), 0);  // a second release finds nothing
  return result;
}

KIVOCoreHandle Create(int32_t identify, uint32_t rate, uint32_t channels = 1) {
  extractorCreateParameter format = {rate, channels};
  KIVOCoreHandle handle = nullptr;
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, identify, &format), 0) << identify;
  return handle;
}

int32_t ProcessPlanar(KIVOCoreHandle handle, std::vector<std::vector<float>>& channels) {
  std::vector<float*> table;
  for (auto& channel : channels) table.push_back(channel.data());
  audioBuffer buffer = {static_cast<uint32_t>(channels.size()),
                        static_cast<uint32_t>(channels[0].size()), 0, table.data()};
  audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  return KIVOCoreProcess(handle, &block, nullptr);
}

std::vector<float> Sine(int rate, size_t count) {
  std::vector<float> x(count);
  for (size_t i = 0; i < count; ++i) {
    x[i] = static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / rate));
  }
  return x;
}

TEST(ExtractorHandleTest, OnlyTheBuiltTypesGetAHandle) {
  extractorCreateParameter format = {44100, 2};
  // An identify whose extractor is not built says so in one ERROR line.
  const struct {
    int32_t identify;
    const char* line;
  } absent[] = {{202, "extractor type 2 (spectrum_display) is not built"},
                {204, "extractor type 4 (extractor) is not built"},
                {205, "extractor type 5 (voice_activity_detection) is not built"},
                {208, "extractor type 8 (music2vibes_video_model) is not built"},
                {209, "extractor type 9 (music2vibes_match_model) is not built"}};
  for (const auto& c : absent) {
    kivocore::testing_support::ScopedHostLog log;
    KIVOCoreHandle handle = reinterpret_cast<KIVOCoreHandle>(&format);
    EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, c.identify, &format), 120001) << c.identify;
    EXPECT_EQ(handle, nullptr);
    // Every creation also logs the version lines.
    std::vector<kivocore::testing_support::HostLine> lines;
    for (const auto& line : log.printLog()) {
      if (line.text.rfind("[Extractor]", 0) == 0) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1u) << c.identify;
    EXPECT_EQ(lines[0].level, 16);
    EXPECT_EQ(lines[0].text, std::string("[Extractor]: ") + c.line);
  }
  // A rate the detectors cannot analyse.
  extractorCreateParameter noRate = {0, 1};
  KIVOCoreHandle handle = nullptr;
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, 203, &noRate), 120001);
  // A rate the pitch tracker does not take.
  extractorCreateParameter narrowband = {8000, 1};
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, 200, &narrowband), 120001);
  EXPECT_EQ(handle, nullptr);
  // The model-backed extractors need a rate and a channel to read.
  extractorCreateParameter noChannel = {44100, 0};
  for (int32_t identify : {206, 207, 210}) {
    EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, identify, &noChannel), 120001) << identify;
  }
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, 206, &noRate), 120001);
  EXPECT_EQ(KIVOCoreCreateHandleByIdentify(&handle, 210, &noRate), 120001);
  for (int32_t identify : {200, 201, 203, 206, 207, 210}) {
    handle = Create(identify, 44100, 2);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(KIVOCoreDestroyHandle(handle), 0);
  }
}

// 3200 samples at 16 kHz are ten 20 ms values over a 200 ms window that
// fills as they come: a full-scale sine reads 0.9935 (its weighted energy
// just under the cap) once the window is full, silence exactly 0.
TEST(ExtractorHandleTest, VolumeOfAFullScaleSineAndOfSilence) {
  KIVOCoreHandle handle = Create(203, 16000);
  std::vector<std::vector<float>> sine = {Sine(16000, 3200)};
  EXPECT_EQ(ProcessPlanar(handle, sine), 0);
  auto features = ReadFeatures(handle, 400);
  ASSERT_EQ(features.size(), 1u);
  EXPECT_EQ(features[0].first, 405);
  const std::vector<Frame>& volume = features[0].second;
  ASSERT_EQ(volume.size(), 10u);
  for (size_t k = 0; k < volume.size(); ++k) {
    EXPECT_FLOAT_EQ(volume[k].position, 0.02f * (k + 1));
    ASSERT_EQ(volume[k].values.size(), 1u);
    if (k > 0) {
      EXPECT_GT(volume[k].values[0], volume[k - 1].values[0]);
    }
  }
  EXPECT_NEAR(volume.back().values[0], 0.9935f, 0.002f);
  EXPECT_TRUE(ReadFeatures(handle, 400).empty());  // each value is read once
  EXPECT_TRUE(ReadFeatures(handle, 500).empty());

  std::vector<std::vector<float>> silence = {std::vector<float>(3200, 0.0f)};
  KIVOCoreHandle quiet = Create(203, 16000);
  EXPECT_EQ(ProcessPlanar(quiet, silence), 0);
  features = ReadFeatures(quiet, 400);
  ASSERT_EQ(features.size(), 1u);
  ASSERT_EQ(features[0].second.size(), 10u);
  for (const Frame& frame : features[0].second) EXPECT_EQ(frame.values[0], 0.0f);
  KIVOCoreDestroyHandle(quiet);
  KIVOCoreDestroyHandle(handle);
}

// An interleaved buffer holds every sample behind its first pointer; channel
// 0 is every other sample of a stereo block.
TEST(ExtractorHandleTest, InterleavedBlocksAreReadFrameByFrame) {
  for (const bool loudFirst : {true, false}) {
    KIVOCoreHandle handle = Create(203, 16000, 2);
    const std::vector<float> sine = Sine(16000, 3200);
    std::vector<float> frames(2 * sine.size(), 0.0f);
    for (size_t i = 0; i < sine.size(); ++i) frames[2 * i + (loudFirst ? 0 : 1)] = sine[i];
    float* table[1] = {frames.data()};  // the only pointer an interleaved buffer has
    audioBuffer buffer = {2, 3200, 1, table};
    audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
    EXPECT_EQ(KIVOCoreProcess(handle, &block, nullptr), 0);
    const auto features = ReadFeatures(handle, 400);
    ASSERT_EQ(features.size(), 1u);
    ASSERT_EQ(features[0].second.size(), 10u);
    EXPECT_NEAR(features[0].second.back().values[0], loudFirst ? 0.9935f : 0.0f, 0.002f);
    KIVOCoreDestroyHandle(handle);
  }
}

// A 220 Hz tone at 16 kHz in 10 ms blocks: an "f0" value every 20 ms from
// the first whole frame on, -1 while the tracker's three-frame delay runs,
// then 220 Hz.
TEST(ExtractorHandleTest, F0OfATone) {
  const int rate = 16000;
  KIVOCoreHandle handle = Create(200, rate);
  std::vector<float> tone(rate);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 220.0 * i / rate));
  }
  std::vector<Frame> f0;
  for (size_t i = 0; i < tone.size(); i += 160) {
    std::vector<std::vector<float>> block = {
        std::vector<float>(tone.begin() + i, tone.begin() + i + 160)};
    ASSERT_EQ(ProcessPlanar(handle, block), 0);
    for (const auto& [type, frames] : ReadFeatures(handle, 400)) {
      EXPECT_EQ(type, 403);
      f0.insert(f0.end(), frames.begin(), frames.end());
    }
  }
  ASSERT_EQ(f0.size(), 1u + (rate - F0Tracker::planFor(rate).inputFrame) / 320);
  for (size_t k = 0; k < f0.size(); ++k) {
    EXPECT_NEAR(f0[k].position, 0.02 * k, 1e-5);
    ASSERT_EQ(f0[k].values.size(), 1u);
    if (k < 3) {
      EXPECT_EQ(f0[k].values[0], -1.0f);
    } else {
      EXPECT_NEAR(f0[k].values[0], 220.0f, 1.0f) << k;
    }
  }
  EXPECT_TRUE(ReadFeatures(handle, 500).empty());
  KIVOCoreDestroyHandle(handle);
}

// A click every 0.45 s at 44.1 kHz, fed in 10 ms blocks: one onset per click
// within one 16 ms hop of it; with an interval set, the overall summary.
TEST(ExtractorHandleTest, OnsetsOfAClickTrack) {
  const int rate = 44100;
  std::vector<float> track(static_cast<size_t>(4.0 * rate), 0.0f);
  std::vector<double> clicks;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (double t = 0.25; t < 3.9; t += 0.45) {
    const size_t start = static_cast<size_t>(t * rate);
    for (size_t i = 0; i < 88; ++i)
      track[start + i] = 0.9f * noise(random) * std::exp(-static_cast<float>(i) / 18.0f);
    clicks.push_back(t);
  }
  KIVOCoreHandle handle = Create(201, rate);
  const char name[] = "interval";
  extractorParameter interval = {name, nullptr, 0.45f};
  property parameter = {KIVOCoreDataType_ExtractorParameter, 600, 0, &interval, 24};
  EXPECT_EQ(KIVOCoreSetProperty(handle, 600, &parameter), 0);

  std::vector<Frame> onsets;
  for (size_t i = 0; i < track.size(); i += 441) {
    std::vector<std::vector<float>> block = {
        std::vector<float>(track.begin() + i, track.begin() + std::min(track.size(), i + 441))};
    ASSERT_EQ(ProcessPlanar(handle, block), 0);
    for (const auto& [type, frames] : ReadFeatures(handle, 400)) {
      EXPECT_EQ(type, 402);
      onsets.insert(onsets.end(), frames.begin(), frames.end());
    }
  }
  ASSERT_EQ(onsets.size(), clicks.size());
  for (size_t k = 0; k < clicks.size(); ++k) {
    EXPECT_NEAR(onsets[k].position, clicks[k], 0.016) << k;
    EXPECT_EQ(onsets[k].values.size(), 1u);
  }
  const auto overall = ReadFeatures(handle, 500);
  ASSERT_EQ(overall.size(), 1u);
  EXPECT_EQ(overall[0].first, 505);
  KIVOCoreDestroyHandle(handle);
}

class ExtractorHandleRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override { handle_ = Create(203, 16000, 2); }
  void TearDown() override { KIVOCoreDestroyHandle(handle_); }
  // The status, and the print-log's output during the call.
  std::pair<int32_t, std::string> Process(audioBlock* block) {
    testing::internal::CaptureStdout();
    const int32_t status = KIVOCoreProcess(handle_, block, nullptr);
    return {status, testing::internal::GetCapturedStdout()};
  }
  KIVOCoreHandle handle_ = nullptr;
};

TEST_F(ExtractorHandleRefusalTest, BlocksAndBuffersItCannotRead) {
  float samples[4] = {};
  float* table[2] = {samples, nullptr};
  audioBuffer buffer = {1, 4, 0, table};
  audioBlock wrongType = {KIVOCoreDataType_EchoInput, 1, &buffer};
  audioBlock noCount = {KIVOCoreDataType_AudioBuffer, 0, &buffer};
  audioBuffer empty = {1, 0, 0, table};
  audioBlock emptyBlock = {KIVOCoreDataType_AudioBuffer, 1, &empty};
  audioBuffer missingChannel = {2, 4, 0, table};
  audioBlock missingBlock = {KIVOCoreDataType_AudioBuffer, 1, &missingChannel};
  std::vector<float> wide(33 * 4);
  float* wideTable[1] = {wide.data()};
  audioBuffer tooManyChannels = {33, 4, 1, wideTable};
  audioBlock wideBlock = {KIVOCoreDataType_AudioBuffer, 1, &tooManyChannels};
  const struct {
    audioBlock* block;
    const char* line;
  } cases[] = {
      {nullptr, "[Extractor]: invalid input block"},
      {&wrongType, "[Extractor]: invalid input block"},
      // Logged through the KIVO_CORE logger, not the print-log.
      {&noCount, ""},
      {&emptyBlock, "[Extractor]: invalid input audio buffer"},
      {&missingBlock, "[Extractor]: invalid input audio buffer"},
      {&wideBlock, "[Extractor]: channel count 33 is not supported"},
  };
  for (const auto& c : cases) {
    const auto [status, output] = Process(c.block);
    EXPECT_EQ(status, 100001) << c.line;
    EXPECT_THAT(output, testing::HasSubstr(c.line));
  }
  EXPECT_TRUE(ReadFeatures(handle_, 400).empty());
}

TEST_F(ExtractorHandleRefusalTest, ParameterPropertiesOfTheWrongKind) {
  const char name[] = "threshold";
  extractorParameter parameter = {name, nullptr, 1.0f};
  property wrongType = {KIVOCoreDataType_Float, 600, 0, &parameter, 24};
  testing::internal::CaptureStdout();
  EXPECT_EQ(KIVOCoreSetProperty(handle_, 600, &wrongType), 100001);
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              testing::HasSubstr("[Extractor]: data type invalid"));
  // Record id 601 is accepted and does nothing, whichever id was asked.
  property other = {KIVOCoreDataType_ExtractorParameter, 601, 0, &parameter, 24};
  EXPECT_EQ(KIVOCoreSetProperty(handle_, 600, &other), 0);
  EXPECT_EQ(KIVOCoreSetProperty(handle_, 601, &other), 0);
  property noName = {KIVOCoreDataType_ExtractorParameter, 600, 0, nullptr, 0};
  EXPECT_EQ(KIVOCoreSetProperty(handle_, 600, &noName), 100001);
  EXPECT_EQ(KIVOCoreSetProperty(handle_, 600, nullptr), 100001);
}

// A given data length must cover the record; none at all is accepted, as
// hosts pass none. A short record is refused before it is read.
TEST(ExtractorHandleTest, ParameterRecordLengths) {
  const struct {
    uint32_t length;
    int32_t status;
  } kCases[] = {{4, 100001}, {sizeof(extractorParameter) - 1, 100001}, {0, 0},
                {sizeof(extractorParameter), 0}};
  KIVOCoreHandle handle = Create(201, 16000, 1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    const char name[] = "interval";
    extractorParameter interval = {name, nullptr, 0.45f};
    property parameter = {KIVOCoreDataType_ExtractorParameter, 600, 0, &interval, c.length};
    testing::internal::CaptureStdout();
    EXPECT_EQ(KIVOCoreSetProperty(handle, 600, &parameter), c.status);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.find("is too short") != std::string::npos, c.status != 0) << output;
  }
  KIVOCoreDestroyHandle(handle);
}

}  // namespace
