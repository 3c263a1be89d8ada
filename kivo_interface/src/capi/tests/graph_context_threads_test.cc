// Properties sent from a control thread while an audio thread renders the
// same graph handle (1001 settings, 1003 graph replacement): they reach the
// graph between blocks, never under a block being rendered. Run under
// ThreadSanitizer by the suites named "Threads".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_effect/src/audio_sdk/music_dsp_effect/tests/graph_json_fixture.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 480;

int32_t setText(KIVOCoreHandle handle, const std::string& settings) {
  std::string text = settings;
  property prop = {KIVOCoreDataType_Text, 0, 0, text.data(),
                   static_cast<uint32_t>(text.size() + 1)};
  return KIVOCoreSetProperty(handle, KIVOCorePropertyId_ProcessorParameters, &prop);
}

int32_t setRecord(KIVOCoreHandle handle, const char* name, float value, float minimum,
                  float maximum) {
  audioProcessorParameter record{};
  std::strncpy(record.name, name, sizeof(record.name) - 1);
  record.value = value;
  record.minimum = minimum;
  record.maximum = maximum;
  record.power = 1.0f;
  property prop = {KIVOCoreDataType_ProcessorParameters, 0, 0, &record, sizeof(record)};
  return KIVOCoreSetProperty(handle, KIVOCorePropertyId_ProcessorParameters, &prop);
}

// Renders one mono block of a constant 0.5 and answers its last sample.
float renderBlock(KIVOCoreHandle handle, int32_t* status) {
  std::vector<float> in(kBlock, 0.5f), out(kBlock, 0.0f);
  float* inChannels[] = {in.data()};
  float* outChannels[] = {out.data()};
  audioBuffer inBuffer = {1, kBlock, 0, inChannels};
  audioBuffer outBuffer = {1, kBlock, 0, outChannels};
  audioBlock input = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
  audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
  *status = KIVOCoreProcess(handle, &input, &output);
  return out.back();
}

struct Case {
  int32_t identify;
  const char* parameter;  // a float parameter of the processor
  float low, high;        // plain values the control thread moves it between
};

TEST(GraphContextThreads, SettingsFromAControlThreadReachTheProcessorBetweenBlocks) {
  // Gain, Echo (whose state setter clears its lines) and Reverb.
  const Case cases[] = {{KIVOCoreIdentify_Gain, "Gain dB", -20.0f, 0.0f},
                        {KIVOCoreIdentify_Echo, "Dry Gain dB", -20.0f, 0.0f},
                        {KIVOCoreIdentify_Reverb, "Decay Time", 1.0f, 4.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identify);
    KIVOCoreHandle handle = nullptr;
    ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, c.identify, nullptr), 0);
    audioProcessorPrepareParameter prepare = {kRate, static_cast<int32_t>(kBlock)};
    property prop = {0, 0, 0, &prepare, sizeof(prepare)};
    ASSERT_EQ(KIVOCoreSetProperty(handle, KIVOCorePropertyId_Prepare, &prop), 0);

    std::atomic<bool> settingsDone{false};
    std::atomic<int> renderFailures{0};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
      int32_t status = 0;
      // Keeps rendering until the control thread is through, and at least
      // long enough that the two overlap.
      while (!settingsDone.load() || blocks.load() < 50) {
        const float last = renderBlock(handle, &status);
        if (status != 0 || !std::isfinite(last)) ++renderFailures;
        ++blocks;
      }
    });
    int settingFailures = 0;
    for (int round = 0; round < 40; ++round) {
      const float value = round % 2 == 0 ? c.low : c.high;
      const std::string text =
          "parameters:\n  " + std::string(c.parameter) + ": " + std::to_string(value);
      if (setText(handle, text) != 0) ++settingFailures;
      if (setRecord(handle, c.parameter, value, -100.0f, 100.0f) != 0) ++settingFailures;
    }
    settingsDone = true;
    audio.join();
    EXPECT_EQ(settingFailures, 0);
    EXPECT_EQ(renderFailures.load(), 0);
    EXPECT_GE(blocks.load(), 50);

    if (c.identify == KIVOCoreIdentify_Gain) {
      // The last setting holds once its glide is over.
      ASSERT_EQ(setText(handle, "parameters: {Gain dB: -6}"), 0);
      int32_t status = 0;
      float last = 0.0f;
      for (int b = 0; b < 20; ++b) last = renderBlock(handle, &status);
      EXPECT_NEAR(last, 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-3f);
    }
    KIVOCoreDestroyHandle(handle);
  }
}

// A JSON graph replaced again and again while it renders; the last one,
// at -6 dB, plays once its fade-in is over.
TEST(GraphContextThreads, GraphsReplacedFromAControlThreadFadeInBetweenBlocks) {
  const std::string first = kivotest::gainMixerGraph(0.0);
  resourceParameter create = {first.c_str(), 0, nullptr};
  KIVOCoreHandle handle = nullptr;
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_GraphFromJsonText, &create),
            0);
  audioProcessorPrepareParameter prepare = {kRate, static_cast<int32_t>(kBlock)};
  property prop = {0, 0, 0, &prepare, sizeof(prepare)};
  ASSERT_EQ(KIVOCoreSetProperty(handle, KIVOCorePropertyId_Prepare, &prop), 0);

  std::atomic<bool> replacementsDone{false};
  std::atomic<int> renderFailures{0};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    int32_t status = 0;
    while (!replacementsDone.load() || blocks.load() < 50) {
      renderBlock(handle, &status);
      if (status != 0) ++renderFailures;
      ++blocks;
    }
  });
  int failures = 0;
  for (int round = 0; round < 12; ++round) {
    const std::string text = kivotest::gainMixerGraph(round == 11 ? -6.0 : -20.0 * (round % 2));
    resourceParameter replacement = {text.c_str(), 0, nullptr};
    property set = {0, 0, 0, &replacement, sizeof(replacement)};
    if (KIVOCoreSetProperty(handle, KIVOCorePropertyId_GraphFromJsonText, &set) != 0) ++failures;
    // Rings of waiting graphs hold 16; give the audio thread time to adopt.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  replacementsDone = true;
  audio.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(renderFailures.load(), 0);
  int32_t status = 0;
  float last = 0.0f;
  for (int b = 0; b < 30; ++b) last = renderBlock(handle, &status);
  EXPECT_NEAR(last, 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-3f);
  KIVOCoreDestroyHandle(handle);
}

}  // namespace
