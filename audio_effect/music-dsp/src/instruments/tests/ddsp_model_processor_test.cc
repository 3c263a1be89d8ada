/*
 * Tests how raw decoder frames become synth parameters, using a scripted decoder so that expected
 * values can be worked out by hand. The processor scales pitch and level into the decoder's two
 * inputs and reads the frame as one amplitude, then the harmonics, then the noise magnitudes.
 * These go through a scaled sigmoid, and entries too high in frequency are cut to zero. Rig keeps
 * the decoder in view after the processor has taken ownership of it.
 */
#include "music_dsp/instruments/ddsp_model_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common_util/testing/allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

// Answers a given frame and records the inputs it was fed.
struct ScriptedDecoder : IDDSPDecoder {
  explicit ScriptedDecoder(std::vector<float> frame_) : frame(std::move(frame_)) {}
  int getOutputSize() override { return static_cast<int>(frame.size()); }
  bool decode(float f0, float loudness, kivocore::span<float> out) override {
    // The list grows with each call, so a test that counts allocations has to reserve room first.
    inputs.push_back({f0, loudness});
    for (std::size_t i = 0; i < frame.size() && i < out.size(); ++i) out[i] = frame[i];
    return false;  // the processor does not look
  }
  void reset() override { ++resets; }
  std::string getState() override { return "{\"scripted\":1}"; }

  std::vector<float> frame;
  std::vector<std::pair<float, float>> inputs;
  int resets = 0;
};

DDSPEffectConfig config(int harmonics, int noise, float bias = 0.0f) {
  DDSPEffectConfig c{};
  // 250 frames a second of 64 samples make 16000 samples a second, the model rate behind the
  // limits tested below.
  c.model_training_frames_per_second = 250.0f;
  c.model_training_frame_size = 64;  // a 16 kHz model
  c.model_num_harmonics = harmonics;
  c.model_num_noise_mags = noise;
  c.model_noise_mags_bias = bias;
  return c;
}

struct Rig {
  Rig(int h, int n, std::vector<float> frame, float bias = 0.0f) {
    auto owned = std::make_unique<ScriptedDecoder>(std::move(frame));
    // Taken before the move, which leaves owned empty. The pointer does not own the decoder and is
    // good only while the processor lives.
    decoder = owned.get();
    processor = std::make_unique<DDSPModelProcessor>(std::move(owned), config(h, n, bias));
    // The scaled sigmoid cannot give -1 and neither does a cut, so an entry that process did not
    // write would show.
    params.harmonicDistribution.assign(static_cast<std::size_t>(h), -1.0f);
    params.noiseMagnitudes.assign(static_cast<std::size_t>(n), -1.0f);
  }
  ScriptedDecoder* decoder;
  std::unique_ptr<DDSPModelProcessor> processor;
  DDSPSynthParams params;
};

// 0, 0.1, 0.2, ... so every value is distinct.
std::vector<float> ramp(int size) {
  std::vector<float> v(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i) v[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(i);
  return v;
}

double sigmoidReference(double x) {
  // Worked in double as a yardstick for the float version. At x = 0 it is 2 * 0.5^2.302585 + 1e-6,
  // about 0.4054.
  return 2.0 * std::pow(1.0 / (1.0 + std::exp(-x)), std::log(10.0)) + 1e-6;
}

TEST(DDSPModelProcessor, ScaledSigmoid) {
  const struct {
    float x;
    double want;
  } cases[] = {{-10.0f, 1.0002e-6}, {0.0f, 0.405400}, {10.0f, 1.999792}};
  for (const auto& c : cases) {
    const float y = DDSPModelProcessor::scaledSigmoid(c.x);
    EXPECT_NEAR(y, sigmoidReference(c.x), 1e-6 * sigmoidReference(c.x)) << c.x;
    EXPECT_NEAR(y, c.want, 1e-4 * c.want) << c.x;
  }
  // Far out, the result is exactly the floor or the ceiling, and a NaN takes the floor instead of
  // spreading into the synth.
  EXPECT_EQ(DDSPModelProcessor::scaledSigmoid(-1000.0f), 1e-6f);
  EXPECT_EQ(DDSPModelProcessor::scaledSigmoid(1000.0f), 2.0f + 1e-6f);
  EXPECT_EQ(DDSPModelProcessor::scaledSigmoid(NAN), 1e-6f);
}

TEST(DDSPModelProcessor, InputsAreScaledIntoTheDecodersRange) {
  const struct {
    float pitch, level;
    // The expected values are pitch / 127 and level / 80 + 1, each held to 0..1: -40 gives 0.5,
    // while 200 gives 1. A NaN is sent as 0.
    float f0Scaled, ldScaled;
  } cases[] = {
      {63.5f, -40.0f, 0.5f, 0.5f},       {127.0f, 0.0f, 1.0f, 1.0f},  {200.0f, 12.0f, 1.0f, 1.0f},
      {-5.0f, -80.0f, 0.0f, 0.0f},       {0.0f, -758.6f, 0.0f, 0.0f}, {NAN, NAN, 0.0f, 0.0f},
      {INFINITY, -INFINITY, 1.0f, 0.0f},
  };
  // Eight values for 1 amplitude, 4 harmonics and 3 noise magnitudes; any other size would be
  // refused.
  Rig rig(4, 3, ramp(8));
  rig.processor->prepare(48000.0);
  for (const auto& c : cases) {
    rig.processor->process(true, c.pitch, c.level, rig.params);
    ASSERT_FALSE(rig.decoder->inputs.empty());
    EXPECT_FLOAT_EQ(rig.decoder->inputs.back().first, c.f0Scaled) << c.pitch;
    EXPECT_FLOAT_EQ(rig.decoder->inputs.back().second, c.ldScaled) << c.level;
  }
  rig.processor->process(true, 69.0f, -20.0f, rig.params);
  EXPECT_FLOAT_EQ(rig.params.f0Hz, 440.0f);
}

TEST(DDSPModelProcessor, HarmonicsAboveTheModelsLimitAreCutAndTheRestSumToOne) {
  // 16 kHz model: at 440 Hz harmonics 0..17 lie below 8 kHz.
  const int h = 60, n = 65;
  Rig rig(h, n, ramp(1 + h + n));
  rig.processor->prepare(48000.0);
  rig.processor->process(true, 69.0f, -20.0f, rig.params);
  const auto& d = rig.params.harmonicDistribution;
  double sum = 0.0;
  // Index i is the harmonic at (i + 1) * 440 Hz: index 17 lies at 7920 Hz, while index 18 would be
  // at 8360 Hz, above the limit.
  for (int i = 0; i <= 17; ++i) {
    EXPECT_GT(d[i], 0.0f) << i;
    sum += d[i];
  }
  EXPECT_NEAR(sum, 1.0, 1e-6);
  for (int i = 18; i < h; ++i) EXPECT_EQ(d[i], 0.0f) << i;
  // The kept entries keep their proportions.
  EXPECT_NEAR(d[17] / d[0], sigmoidReference(1.8) / sigmoidReference(0.1), 1e-5);
  // Entry 0 of the frame is the amplitude, so harmonic 0 has the raw value 0.1 and harmonic 17 has
  // 1.8, as used in the ratio above.
  EXPECT_FLOAT_EQ(rig.params.amplitude, DDSPModelProcessor::scaledSigmoid(0.0f));

  // With fewer harmonics than the limit allows, all are kept.
  Rig few(8, 3, ramp(12));
  // Not prepared with a host rate: the harmonic limit follows from the model rate in the config.
  few.processor->process(true, 69.0f, -20.0f, few.params);
  EXPECT_NEAR(std::accumulate(few.params.harmonicDistribution.begin(),
                              few.params.harmonicDistribution.end(), 0.0),
              1.0, 1e-6);
}

TEST(DDSPModelProcessor, UnvoicedOrTooHighAFundamentalGivesASilentDistribution) {
  const int h = 10, n = 5;
  // Pitch 130 is about 14.9 kHz, above the 16 kHz model's 8 kHz: no harmonic
  // index is left (a negative one without the check).
  const struct {
    bool voiced;
    float pitch;
  } cases[] = {{false, 69.0f}, {true, 130.0f}, {true, NAN}, {true, INFINITY}};
  for (const auto& c : cases) {
    Rig rig(h, n, ramp(1 + h + n));
    rig.processor->prepare(48000.0);
    rig.processor->process(c.voiced, c.pitch, -20.0f, rig.params);
    // The entries were -1 before the call, so zeros mean that the distribution was written and not
    // skipped.
    for (float v : rig.params.harmonicDistribution) ASSERT_EQ(v, 0.0f) << c.pitch;
    // Amplitude and noise still come from the decoder.
    EXPECT_FLOAT_EQ(rig.params.amplitude, DDSPModelProcessor::scaledSigmoid(0.0f));
    // The first noise value follows the amplitude and ten harmonics: entry 11 of the ramp, 1.1.
    EXPECT_FLOAT_EQ(rig.params.noiseMagnitudes[0], DDSPModelProcessor::scaledSigmoid(1.1f));
  }
}

TEST(DDSPModelProcessor, NoiseBinsAboveTheHostsHearingAreCut) {
  // 65 magnitudes of a 128-point spectrum at 16 kHz: 125 Hz apart.
  const int h = 4, n = 65;
  const float bias = -0.5f;
  const struct {
    double hostRate;
    // Half the host rate divided by 125 Hz: 8000 gives 4000 / 125 = 32, and the bin lying exactly
    // on that limit is cut too. At 48000 the limit is 24 kHz, above the top bin's 8 kHz, so
    // nothing is cut.
    int firstCut;
  } cases[] = {{48000.0, n}, {8000.0, 32}, {4000.0, 16}, {0.0, 0}};
  for (const auto& c : cases) {
    Rig rig(h, n, ramp(1 + h + n), bias);
    // Rate 0 stands for a processor that was never prepared, for which every noise bin is cut.
    if (c.hostRate > 0.0) rig.processor->prepare(c.hostRate);
    rig.processor->process(true, 60.0f, -20.0f, rig.params);
    const auto& m = rig.params.noiseMagnitudes;
    for (int j = 0; j < n; ++j) {
      // The bias is added to the raw value before the sigmoid, not to its result.
      const float raw = 0.1f * static_cast<float>(1 + h + j) + bias;
      const float want = j < c.firstCut ? DDSPModelProcessor::scaledSigmoid(raw) : 0.0f;
      ASSERT_FLOAT_EQ(m[j], want) << "host " << c.hostRate << " bin " << j;
    }
  }
}

TEST(DDSPModelProcessor, ADecoderThatDoesNotFitTheConfigIsRefused) {
  try {
    DDSPModelProcessor p(std::make_unique<ScriptedDecoder>(ramp(126)), config(60, 64));
    FAIL() << "built";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "DDSPModelProcessor constructed with DDSPEffectConfig that does not match the "
                 "size of DDSPDecoder output layer.The decoder reports output layer size 126, "
                 "but the config expects layer output size 125 = 1 (num_amplitudes) + 60 "
                 "(num_harmonics) + 64 (num_noise_mags). Aborting.");
  }
  DDSPEffectConfig noRate = config(1, 1);
  // The model rate becomes 250 * 0 = 0. The sizes agree, 3 = 1 + 1 + 1, so the rate alone is the
  // reason to refuse.
  noRate.model_training_frame_size = 0;
  EXPECT_THROW(DDSPModelProcessor(std::make_unique<ScriptedDecoder>(ramp(3)), noRate),
               std::invalid_argument);
  EXPECT_THROW(DDSPModelProcessor(nullptr, config(1, 1)), std::invalid_argument);
  // 1 - 1 + 1 = 1 equals the decoder's size, so comparing the totals would not catch the negative
  // count.
  EXPECT_THROW(DDSPModelProcessor(std::make_unique<ScriptedDecoder>(ramp(1)), config(-1, 1)),
               std::invalid_argument);
}

TEST(DDSPModelProcessor, ResetStateAndProcessWithoutAllocation) {
  Rig rig(60, 65, ramp(126));
  rig.processor->prepare(44100.0);
  rig.processor->reset();
  // Exactly one: neither the constructor nor prepare resets the decoder.
  EXPECT_EQ(rig.decoder->resets, 1);
  EXPECT_EQ(rig.processor->getDecoderState(), "{\"scripted\":1}");
  // Room for the 32 calls below, so that the decoder's own records do not allocate inside the
  // measured loop.
  rig.decoder->inputs.reserve(64);
  kivo_test::AllocationCounter counter;
  for (int i = 0; i < 32; ++i) {
    // Every third call is unvoiced, so both the silent and the sounding path are measured.
    rig.processor->process(i % 3 != 0, 40.0f + static_cast<float>(i), -30.0f, rig.params);
  }
  EXPECT_EQ(counter.stop(), 0u);
}

}  // namespace
}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
