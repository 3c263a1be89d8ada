// The "Reverb" processor: its table and tail, bypass and channel rules,
// which settings glide and which jump, exact hand-over after reset, and the
// decay times measured on impulse responses (sox's reverb reported beside
// them for scale).
#include "music_dsp/processors/reverb_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "audio_tool_files.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/processors/processor_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

constexpr double kRate = 48000.0;

float noiseSample(int c, int i) {
  // A fixed pseudo-random sequence per channel.
  std::uint32_t x =
      static_cast<std::uint32_t>(i) * 2654435761u + static_cast<std::uint32_t>(c) * 40503u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return static_cast<float>(x & 0xffff) / 65536.0f - 0.5f;
}

Core::Block block(int channels, int n, int start = 0, bool filled = true) {
  Core::Block b(channels, n);
  b.setNumSamples(n);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < n; ++i)
      b.audio.getWritePointer(c, i)[0] = filled ? noiseSample(c, start + i) : 0.0f;
  }
  return b;
}

void setPlain(ReverbProcessor& p, std::int32_t index, float v) {
  p.getParameters()[index].setPlainValue(v);
}

TEST(ReverbProcessor, TableTailStateAndFactory) {
  ReverbProcessor reverb;
  const auto& p = reverb.getParameters();
  const char* names[] = {
      "Bypass",      "Decay Time",       "Damp",       "Mod Depth",     "Mod Rate",
      "Wet Gain",    "Wet Stereo Width", "Wet Mix",    "Wet LP Bypass", "Wet HP Bypass",
      "Wet LP Freq", "Wet HP Freq",      "Wet LP Res", "Wet HP Res"};
  ASSERT_EQ(p.size(), 14u);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(p[i].getName(), names[i]);
  EXPECT_FLOAT_EQ(p[ReverbProcessor::kDecayTime].getPlainValue(), 3.0f);
  EXPECT_FLOAT_EQ(p[ReverbProcessor::kWetLowPassFreq].getPlainValue(), 20000.0f);
  EXPECT_TRUE(p[ReverbProcessor::kWetLowPassBypass].getBoolValue());
  EXPECT_EQ(reverb.getLatencySamples(), 0);
  reverb.prepare({kRate, 256});
  for (float decay : {0.5f, 3.0f, 16.0f}) {
    setPlain(reverb, ReverbProcessor::kDecayTime, decay);
    EXPECT_EQ(reverb.getTailSamples(), 1536000) << decay;
  }
  setPlain(reverb, ReverbProcessor::kWetMix, 0.25f);
  const auto state = reverb.getState();
  ReverbProcessor other;
  ASSERT_TRUE(other.setState(state));
  EXPECT_FLOAT_EQ(other.getParameters()[ReverbProcessor::kWetMix].getPlainValue(), 0.25f);
  EXPECT_FALSE(other.setState({'[', '1'}));

  const auto built = ProcessorFactory::build("Reverb", File::createSharedLocalFileLoader({}));
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->getName(), "Reverb");
  EXPECT_EQ(built->getNumInputChannels(), 2);
}

// Bypass copies for any channel count; a block that is not stereo stays as
// the node cleared it; after the first block nothing is allocated, and a
// non-finite sample does not outlive its block.
TEST(ReverbProcessor, BypassMonoAndRealTimeRules) {
  ReverbProcessor reverb;
  reverb.prepare({kRate, 512});
  for (int channels : {1, 2, 3, 4}) {
    setPlain(reverb, ReverbProcessor::kBypass, 1.0f);
    auto in = block(channels, 512);
    auto out = block(channels, 512, 0, false);
    reverb.process(in, out);
    for (int c = 0; c < channels; ++c) {
      for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(out.audio.getReadPointer(c, i)[0], in.audio.getReadPointer(c, i)[0]) << channels;
      }
    }
  }
  setPlain(reverb, ReverbProcessor::kBypass, 0.0f);
  auto mono = block(1, 512);
  auto monoOut = block(1, 512, 0, false);
  reverb.process(mono, monoOut);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(monoOut.audio.getReadPointer(0, i)[0], 0.0f);

  auto in = block(2, 512);
  auto out = block(2, 512, 0, false);
  reverb.process(in, out);
  in.audio.getWritePointer(0, 10)[0] = NAN;
  in.audio.getWritePointer(1, 20)[0] = INFINITY;
  setPlain(reverb, ReverbProcessor::kDecayTime, 9.0f);
  setPlain(reverb, ReverbProcessor::kWetLowPassBypass, 0.0f);
  setPlain(reverb, ReverbProcessor::kModDepth, 0.8f);
  auto next = block(2, 512, 512);
  kivo_test::AllocationCounter counter;
  reverb.process(in, out);
  for (int b = 1; b < 40; ++b) reverb.process(next, out);
  EXPECT_EQ(counter.stop(), 0u);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(out.audio.getReadPointer(c, i)[0]));
  }
}

TEST(ReverbProcessor, ModRateJumpsWhileDecayTimeGlides) {
  ReverbProcessor reverb;
  setPlain(reverb, ReverbProcessor::kModDepth, 0.5f);
  reverb.prepare({kRate, 2400});
  auto in = block(2, 2400);
  auto out = block(2, 2400, 0, false);
  reverb.process(in, out);
  EXPECT_FLOAT_EQ(reverb.getReverb().getDecayTime(), 3.0f);
  // The default "Mod Rate" lies at or below 0.01 Hz, which leaves the lines still.
  EXPECT_EQ(reverb.getReverb().getModulatedLine(0).getRateHz(), 0.0f);

  setPlain(reverb, ReverbProcessor::kModRate, 5.0f);
  setPlain(reverb, ReverbProcessor::kDecayTime, 10.0f);
  auto one = block(2, 1);
  auto oneOut = block(2, 1, 0, false);
  reverb.process(one, oneOut);
  // The rate holds its target from the block's first sample; the decay
  // time took one step of the 50 ms one-pole.
  EXPECT_EQ(reverb.getReverb().getModulatedLine(0).getRateHz(), 5.0f);
  DSP::ExponentialSmoother glide{DSP::smootherCoefficient(50.0f, kRate), 3.0f};
  EXPECT_EQ(reverb.getReverb().getDecayTime(), glide.process(10.0f));
  reverb.process(in, out);
  // 50 ms later it has come 1 - 1/e of the way.
  EXPECT_NEAR(reverb.getReverb().getDecayTime(), 3.0f + 7.0f * (1.0f - std::exp(-1.0f)), 0.01f);
}

// After reset the network receives the parameter values themselves from
// the first sample: the output equals a network given them directly.
TEST(ReverbProcessor, AfterResetUnchangedParametersReachTheNetworkExactly) {
  ReverbProcessor reverb;
  struct Setting {
    std::int32_t index;
    float value;
  };
  const Setting settings[] = {{ReverbProcessor::kDecayTime, 5.0f},
                              {ReverbProcessor::kDamp, 0.3f},
                              {ReverbProcessor::kModDepth, 0.4f},
                              {ReverbProcessor::kModRate, 2.0f},
                              {ReverbProcessor::kWetGain, -6.0f},
                              {ReverbProcessor::kWetStereoWidth, 1.5f},
                              {ReverbProcessor::kWetMix, 0.7f},
                              {ReverbProcessor::kWetLowPassBypass, 0.0f},
                              {ReverbProcessor::kWetHighPassBypass, 0.0f},
                              {ReverbProcessor::kWetLowPassFreq, 8000.0f},
                              {ReverbProcessor::kWetHighPassFreq, 50.0f},
                              {ReverbProcessor::kWetLowPassRes, 2.0f},
                              {ReverbProcessor::kWetHighPassRes, 0.5f}};
  reverb.prepare({kRate, 1024});
  auto warm = block(2, 1024, 5000);
  auto out = block(2, 1024, 0, false);
  reverb.process(warm, out);
  for (const Setting& s : settings) setPlain(reverb, s.index, s.value);
  reverb.reset();

  const auto& p = reverb.getParameters();
  DSP::Reverb direct;
  direct.setSampleRate(kRate);
  direct.setDecayTime(p[ReverbProcessor::kDecayTime].getPlainValue());
  direct.setDamping(p[ReverbProcessor::kDamp].getPlainValue());
  direct.setModulationDepth(p[ReverbProcessor::kModDepth].getPlainValue());
  direct.setModulationRate(p[ReverbProcessor::kModRate].getPlainValue());
  direct.setWetGain(std::pow(10.0f, -6.0f / 20.0f));
  direct.setStereoWidth(1.5f);
  direct.setWetMix(0.7f);
  direct.setLowPassBypass(false);
  direct.setHighPassBypass(false);
  direct.setLowPassFrequency(p[ReverbProcessor::kWetLowPassFreq].getPlainValue());
  direct.setHighPassFrequency(p[ReverbProcessor::kWetHighPassFreq].getPlainValue());
  direct.setLowPassResonance(p[ReverbProcessor::kWetLowPassRes].getPlainValue());
  direct.setHighPassResonance(p[ReverbProcessor::kWetHighPassRes].getPlainValue());
  for (int b = 0; b < 4; ++b) {
    auto in = block(2, 1024, 1024 * b);
    reverb.process(in, out);
    for (int i = 0; i < 1024; ++i) {
      const auto y =
          direct.process(in.audio.getReadPointer(0, i)[0], in.audio.getReadPointer(1, i)[0]);
      ASSERT_EQ(out.audio.getReadPointer(0, i)[0], y.first) << b << " " << i;
      ASSERT_EQ(out.audio.getReadPointer(1, i)[0], y.second) << b << " " << i;
    }
  }
}

// ---- Decay times by Schroeder's backward integration ----

// An octave band around fc: two band-pass biquads of an octave's Q.
std::vector<double> octaveBand(const std::vector<float>& x, double fc, double fs) {
  const double w0 = 2.0 * M_PI * fc / fs;
  const double alpha = std::sin(w0) / (2.0 * std::sqrt(2.0));
  const double a0 = 1.0 + alpha;
  const double b0 = alpha / a0, b2 = -alpha / a0;
  const double a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
  std::vector<double> y(x.begin(), x.end());
  for (int pass = 0; pass < 2; ++pass) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : y) {
      const double out = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = out;
      v = out;
    }
  }
  return y;
}

// Seconds for a 60 dB decay: the least-squares slope of the
// backward-integrated energy in dB between -10 and -40 dB. The first 10 dB
// still hold the build-up through the longest lines (91 ms): a 1 s decay
// read from -5 dB comes out 10 % long.
double decaySeconds(const std::vector<double>& h, double fs) {
  std::vector<double> energy(h.size() + 1, 0.0);
  for (std::size_t i = h.size(); i-- > 0;) energy[i] = energy[i + 1] + h[i] * h[i];
  double n = 0, st = 0, sd = 0, stt = 0, std_ = 0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    const double db = 10.0 * std::log10(energy[i] / energy[0] + 1e-300);
    if (db > -10.0 || db < -40.0) continue;
    const double t = i / fs;
    n += 1;
    st += t;
    sd += db;
    stt += t * t;
    std_ += t * db;
  }
  if (n < 2) return 0.0;
  const double slope = (n * std_ - st * sd) / (n * stt - st * st);
  return slope < 0.0 ? -60.0 / slope : 0.0;
}

std::vector<float> impulseResponse(float decay, double seconds) {
  ReverbProcessor reverb;
  setPlain(reverb, ReverbProcessor::kDecayTime, decay);
  setPlain(reverb, ReverbProcessor::kWetMix, 1.0f);
  const int n = 4800;
  reverb.prepare({kRate, n});
  std::vector<float> h;
  const int blocks = static_cast<int>(seconds * kRate / n);
  for (int b = 0; b < blocks; ++b) {
    auto in = block(2, n, 0, false);
    if (b == 0) in.audio.getWritePointer(0, 0)[0] = 1.0f;
    auto out = block(2, n, 0, false);
    reverb.process(in, out);
    const float* y = out.audio.getReadPointer(0, 0);
    h.insert(h.end(), y, y + n);
  }
  return h;
}

class ReverbDecay : public ::testing::TestWithParam<float> {};

TEST_P(ReverbDecay, BelowAndAboveTheDamping) {
  const float decay = GetParam();
  // Long enough for the low band to fall well past -40 dB.
  const auto h = impulseResponse(decay, 0.9 * decay + 0.3);
  const double low = decaySeconds(octaveBand(h, 125.0, kRate), kRate);
  const double high = decaySeconds(octaveBand(h, 8000.0, kRate), kRate);
  std::printf("Decay Time %.0f s: 125 Hz octave %.3f s, 8 kHz octave %.3f s\n", decay, low, high);
  EXPECT_NEAR(low, decay, 0.1 * decay);
  // Above the 3 kHz corner the fixed 0.5 s decay holds, whatever the setting.
  EXPECT_GT(high, 0.4);
  EXPECT_LT(high, 0.8);
}

INSTANTIATE_TEST_SUITE_P(DecayTimes, ReverbDecay, ::testing::Values(1.0f, 3.0f, 8.0f));

// Not a check: sox's reverb measured the same way, printed for scale.
TEST(ReverbProcessor, SoxReverbDecayForScale) {
  if (!Testing::toolAvailable("sox")) GTEST_SKIP() << "no sox";
  std::vector<float> impulse(static_cast<std::size_t>(6 * kRate), 0.0f);
  impulse[0] = 1.0f;
  const std::string in = kivo_test::ScratchFile("impulse.wav");
  const std::string out = kivo_test::ScratchFile("sox_reverb.wav");
  ASSERT_TRUE(Testing::writeFloatWav(in, {impulse}, static_cast<int>(kRate)));
  ASSERT_TRUE(
      Testing::runQuietly("sox '" + in + "' -e floating-point '" + out + "' reverb 50 50 100"));
  const auto channels = Testing::readWavChannels(out);
  ASSERT_FALSE(channels.empty());
  const double low = decaySeconds(octaveBand(channels[0], 125.0, kRate), kRate);
  const double high = decaySeconds(octaveBand(channels[0], 8000.0, kRate), kRate);
  std::printf("sox reverb 50 50 100: 125 Hz octave %.3f s, 8 kHz octave %.3f s\n", low, high);
  EXPECT_GT(low, 0.0);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
