// Identify 301 with a model buffer holding an "aec_model" container of the
// engine's echo-cancelling model ("AecModel") on a test network: the
// handle's output is what the model gives run directly on the same blocks,
// and its blocks allocate nothing once running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "kivo_engine/src/models/aec/aec_model.h"
#include "kivo_engine/src/models/aec/tests/aec_test_network.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/audio/aec/tests/aec_test_audio.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr uint32_t kRate = 16000, kBlock = 160;

// The render through a short room written here: a direct path 3 ms late
// and two reflections.
std::vector<float> ThroughFir(const std::vector<float>& x) {
  const std::vector<std::pair<size_t, float>> taps = {{48, 0.5f}, {61, -0.2f}, {97, 0.08f}};
  std::vector<float> y(x.size(), 0.f);
  for (const auto& [lag, gain] : taps) {
    for (size_t i = lag; i < x.size(); ++i) y[i] += gain * x[i - lag];
  }
  return y;
}

TEST(NeuralEchoHandle, Identify301RunsTheEngineModelAsDirectly) {
  std::string why;
  std::vector<float> render = kivo_aec_test::Speech(kRate, &why);
  if (render.empty()) GTEST_SKIP() << why;
  render.resize(std::min<size_t>(render.size(), 3 * kRate) / kBlock * kBlock);
  for (float& v : render) v /= 32768.f;
  // A near-end voice of its own over the echo.
  const kivo_test::SpokenWav near_end = kivo_test::Speak("Hello, can you hear me now?", "near.wav");
  std::vector<float> mic = ThroughFir(render);
  if (near_end.readable) {
    const kivo_test::WavSamples wav = kivo_test::ReadPcm16Wav(near_end.path);
    // espeak-ng speaks at 22050 Hz; sample and hold is plenty for a near end.
    for (size_t i = 0; i < mic.size(); ++i) {
      const size_t j = i * static_cast<size_t>(wav.rate) / kRate;
      if (j < wav.samples.size()) mic[i] += 0.3f * wav.samples[j] / 32768.f;
    }
  }

  const kivo_test::AecNetwork net = kivo_test::MakeAecNetwork(161, 161, 12);
  const std::string container =
      kivo_test::BuildModelContainer(kivo_test::AecModelXml(), net.description, net.weights);

  // The model directly, block by block.
  const kivo_test::HeldModelPack pack(kivo_test::AecModelXml(), net.description, net.weights);
  kivo::AecModel model;
  ASSERT_EQ(model.Init(pack.model()), 0);
  std::vector<float> direct;
  kivo_test::LogCapture quiet;
  for (size_t at = 0; at < mic.size(); at += kBlock) {
    std::vector<float> joined(mic.begin() + at, mic.begin() + at + kBlock);
    joined.insert(joined.end(), render.begin() + at, render.begin() + at + kBlock);
    std::vector<kivo::Tensor> outputs;
    ASSERT_EQ(model.Forward({kivo::Tensor(kivo::TensorDims::FromVector({2 * kBlock}), 0,
                                          joined.data())},
                            &outputs, nullptr),
              0);
    direct.insert(direct.end(), outputs[0].FloatData(), outputs[0].FloatData() + kBlock);
  }

  // The same blocks through identify 301.
  KIVOCoreHandle handle = nullptr;
  executorContextCreateParameter parameter = {static_cast<int32_t>(kRate), 0, container.data(),
                                              static_cast<int32_t>(container.size()), 1};
  ASSERT_EQ(KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Effect_AECMicSelection,
                                           &parameter),
            0);
  std::vector<float> through, m(kBlock), r(kBlock), o(kBlock);
  through.reserve(mic.size());
  size_t allocations = 0;
  for (size_t at = 0; at < mic.size(); at += kBlock) {
    std::copy_n(mic.begin() + at, kBlock, m.begin());
    std::copy_n(render.begin() + at, kBlock, r.begin());
    float* m_data[] = {m.data()};
    float* r_data[] = {r.data()};
    float* o_data[] = {o.data()};
    audioBuffer mic_buffer = {1, kBlock, 0, m_data};
    audioBuffer ref_buffer = {1, kBlock, 0, r_data};
    audioBuffer out_buffer = {1, kBlock, 0, o_data};
    echoInputBuffers echo = {&ref_buffer, &mic_buffer};
    audioBlock input = {KIVOCoreDataType_EchoInput, 1, &echo};
    audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &out_buffer};
    kivo_test::AllocationCounter counter;
    ASSERT_EQ(KIVOCoreProcess(handle, &input, &output), 0);
    const size_t made = counter.stop();
    if (at > 0) allocations += made;
    through.insert(through.end(), o.begin(), o.end());
  }
  KIVOCoreDestroyHandle(handle);

  ASSERT_EQ(through.size(), direct.size());
  double worst = 0.0, peak = 0.0;
  for (size_t i = 0; i < direct.size(); ++i) {
    worst = std::max(worst, std::fabs(double{through[i]} - direct[i]));
    peak = std::max(peak, std::fabs(double{direct[i]}));
  }
  EXPECT_EQ(worst, 0.0);
  EXPECT_GT(peak, 0.01);
  // The echo is 3 ms late, below the delay's first step: no "[TDE]" line,
  // and no block after the first allocates.
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
