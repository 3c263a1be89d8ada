// The chorus and vibrato processors: their parameter tables driving the
// cores, tails and latencies, bypass and channel handling, and the
// real-time rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_tool_files.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/processors/chorus_processor.h"
#include "music_dsp/processors/vibrato_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

float signal(int c, int i) { return 0.5f * std::sin(0.05f * i + c) + 0.2f * std::sin(0.31f * i); }

Core::Block inputBlock(int channels, int n, int start = 0) {
  Core::Block block(channels, n);
  block.setNumSamples(n);
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < n; ++i) block.audio.getWritePointer(c, i)[0] = signal(c, start + i);
  }
  return block;
}

Core::Block outputBlock(int channels, int n) {
  Core::Block block(channels, n);
  block.setNumSamples(n);
  return block;
}

template <typename P>
void setPlain(P& p, std::int32_t index, float v) {
  p.getParameters()[index].setPlainValue(v);
}

TEST(ChorusProcessor, TableAndTail) {
  ChorusProcessor chorus;
  const auto& p = chorus.getParameters();
  const char* names[] = {"Bypass",   "Delay",  "Rate", "Depth", "Stereo Phase Offset",
                         "Feedback", "Wetness"};
  ASSERT_EQ(p.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(p[i].getName(), names[i]);
  EXPECT_FLOAT_EQ(p[ChorusProcessor::kDelay].getPlainValue(), 4.0f);
  EXPECT_FLOAT_EQ(p[ChorusProcessor::kFeedback].getMax(), 0.96f);
  EXPECT_EQ(chorus.getName(), "Chorus");
  EXPECT_EQ(chorus.getLatencySamples(), 0);

  struct Case {
    double rate;
    int tail;
  };
  for (const Case& c : {Case{48000.0, 217557}, Case{44100.0, 199880}}) {
    chorus.prepare({c.rate, 256});
    const int first = chorus.getTailSamples();
    EXPECT_NEAR(first, c.tail, 2) << c.rate;
    setPlain(chorus, ChorusProcessor::kDelay, 1.0f);
    setPlain(chorus, ChorusProcessor::kFeedback, 0.1f);
    EXPECT_EQ(chorus.getTailSamples(), first);
  }
}

TEST(ChorusProcessor, DelayGlidesWhileRateAndFeedbackJump) {
  ChorusProcessor chorus;
  chorus.prepare({48000.0, 4800});
  setPlain(chorus, ChorusProcessor::kDelay, 20.0f);
  setPlain(chorus, ChorusProcessor::kRate, 3.0f);
  setPlain(chorus, ChorusProcessor::kFeedback, 0.5f);
  auto in = inputBlock(2, 2400);
  auto out = outputBlock(2, 2400);
  chorus.process(in, out);
  // Rate and feedback hold their targets at once, but the delay is still
  // on its way to 20 ms: the output differs from a chorus that started there.
  ChorusProcessor settled;
  setPlain(settled, ChorusProcessor::kDelay, 20.0f);
  setPlain(settled, ChorusProcessor::kRate, 3.0f);
  setPlain(settled, ChorusProcessor::kFeedback, 0.5f);
  settled.prepare({48000.0, 4800});
  auto out2 = outputBlock(2, 2400);
  settled.process(in, out2);
  float differs = 0.0f;
  for (int i = 0; i < 2400; ++i) {
    differs = std::max(
        differs, std::fabs(out.audio.getReadPointer(0, i)[0] - out2.audio.getReadPointer(0, i)[0]));
  }
  EXPECT_GT(differs, 0.05f);
  // The glide follows the 50 ms one-pole: after 5 time constants both agree.
  for (int b = 0; b < 10; ++b) {
    auto blockIn = inputBlock(2, 2400, 2400 * (b + 1));
    chorus.process(blockIn, out);
    settled.process(blockIn, out2);
  }
  float late = 0.0f;
  for (int i = 0; i < 2400; ++i) {
    late = std::max(
        late, std::fabs(out.audio.getReadPointer(1, i)[0] - out2.audio.getReadPointer(1, i)[0]));
  }
  EXPECT_LT(late, 0.2f * differs);
}

TEST(ChorusProcessor, WetnessZeroBypassAndMono) {
  ChorusProcessor chorus;
  chorus.prepare({48000.0, 512});
  setPlain(chorus, ChorusProcessor::kWetness, 0.0f);
  chorus.reset();
  auto in = inputBlock(2, 512);
  auto out = outputBlock(2, 512);
  chorus.process(in, out);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 512; ++i) {
      ASSERT_EQ(out.audio.getReadPointer(c, i)[0], in.audio.getReadPointer(c, i)[0]);
    }
  }
}

// Both processors: bypass copies (mono too), a mono block stays silent, and
// after the first block nothing is allocated, also with non-finite input
// that must not poison the next blocks.
template <typename P>
void checkSharedBehaviour(std::int32_t bypass) {
  P processor;
  processor.prepare({48000.0, 512});
  for (int channels : {1, 2}) {
    processor.getParameters()[bypass].setPlainValue(true);
    auto in = inputBlock(channels, 512);
    auto out = outputBlock(channels, 512);
    processor.process(in, out);
    for (int c = 0; c < channels; ++c) {
      for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(out.audio.getReadPointer(c, i)[0], in.audio.getReadPointer(c, i)[0]);
      }
    }
  }
  processor.getParameters()[bypass].setPlainValue(false);
  auto mono = inputBlock(1, 512);
  auto monoOut = outputBlock(1, 512);
  processor.process(mono, monoOut);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(monoOut.audio.getReadPointer(0, i)[0], 0.0f);

  auto in = inputBlock(2, 512);
  auto out = outputBlock(2, 512);
  processor.process(in, out);
  in.audio.getWritePointer(0, 10)[0] = NAN;
  in.audio.getWritePointer(1, 20)[0] = INFINITY;
  kivo_test::AllocationCounter counter;
  for (int b = 0; b < 50; ++b) {
    processor.process(in, out);
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < 512; ++i) in.audio.getWritePointer(c, i)[0] = signal(c, 512 * b + i);
    }
  }
  EXPECT_EQ(counter.stop(), 0u);
  // Well after the bad samples, every output is finite.
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(out.audio.getReadPointer(c, i)[0]));
  }
}

TEST(ChorusProcessor, SharedRules) {
  checkSharedBehaviour<ChorusProcessor>(ChorusProcessor::kBypass);
}
TEST(VibratoProcessor, SharedRules) {
  checkSharedBehaviour<VibratoProcessor>(VibratoProcessor::kBypass);
}

TEST(VibratoProcessor, TableLatencyAndState) {
  VibratoProcessor vibrato;
  const auto& p = vibrato.getParameters();
  ASSERT_EQ(p.size(), 4u);
  const char* names[] = {"Bypass", "Rate Hz", "Depth Semitone", "Wetness"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i].getName(), names[i]);
  EXPECT_EQ(vibrato.getLatencySamples(), 0);
  vibrato.prepare({44100.0, 64});
  EXPECT_EQ(vibrato.getLatencySamples(), 882);
  vibrato.prepare({48000.0, 64});
  EXPECT_EQ(vibrato.getLatencySamples(), 960);
  setPlain(vibrato, VibratoProcessor::kRateHz, 6.0f);
  const auto state = vibrato.getState();
  VibratoProcessor other;
  ASSERT_TRUE(other.setState(state));
  EXPECT_FLOAT_EQ(other.getParameters()[VibratoProcessor::kRateHz].getPlainValue(), 6.0f);
  EXPECT_FALSE(other.setState({'{', 'x'}));
}

TEST(VibratoProcessor, DryAtWetnessZeroAndDelayedAtDepthZero) {
  for (float depth : {0.0f, 1.0f}) {
    VibratoProcessor vibrato;
    setPlain(vibrato, VibratoProcessor::kDepthSemitone, depth);
    if (depth > 0.0f) setPlain(vibrato, VibratoProcessor::kWetness, 0.0f);
    vibrato.prepare({48000.0, 2048});
    auto in = inputBlock(2, 2048);
    auto out = outputBlock(2, 2048);
    vibrato.process(in, out);
    const int lag = depth > 0.0f ? 0 : 960;
    for (int i = lag; i < 2048; ++i) {
      ASSERT_NEAR(out.audio.getReadPointer(1, i)[0], in.audio.getReadPointer(1, i - lag)[0], 1e-5f);
    }
  }
}

// The instantaneous frequency of a 1 kHz sine, from zero-crossing periods,
// swings by the requested depth at the requested rate: 0.5 semitone is
// 2^(0.5/12) - 1 = 2.93 %.
TEST(VibratoProcessor, FrequencySwingMatchesTheDepth) {
  const double fs = 48000.0;
  VibratoProcessor vibrato;
  vibrato.prepare({fs, 48000});
  Core::Block in(2, 48000), out(2, 48000);
  in.setNumSamples(48000);
  out.setNumSamples(48000);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 48000; ++i) {
      in.audio.getWritePointer(c, i)[0] =
          static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / fs));
    }
  }
  vibrato.process(in, out);
  const float* y = out.audio.getReadPointer(0, 0);
  std::vector<double> crossings;
  for (int i = 2000; i < 48000; ++i) {
    if (y[i - 1] < 0.0f && y[i] >= 0.0f) crossings.push_back(i - 1 + y[i - 1] / (y[i - 1] - y[i]));
  }
  double lo = 1e9, hi = 0.0;
  std::vector<double> times;
  for (std::size_t k = 1; k < crossings.size(); ++k) {
    const double f = fs / (crossings[k] - crossings[k - 1]);
    lo = std::min(lo, f);
    hi = std::max(hi, f);
    if (k > 1 && (f - 1000.0) * (fs / (crossings[k - 1] - crossings[k - 2]) - 1000.0) < 0.0 &&
        f > 1000.0) {
      times.push_back(crossings[k]);
    }
  }
  EXPECT_NEAR(hi / 1000.0 - 1.0, 0.0293, 0.002);
  EXPECT_NEAR(1.0 - lo / 1000.0, 0.0293 * (1000.0 / 1029.3), 0.002);
  // Upward crossings of 1 kHz come once per sweep cycle: 4 Hz.
  ASSERT_GE(times.size(), 3u);
  const double period = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
  EXPECT_NEAR(fs / period, 4.0, 0.1);
}

// The wet path's delay in each window (5 ms unless given) of the signal, as
// the lag in [lo, hi] samples of the largest normalised cross-correlation of
// the output with the input; windows too quiet or too poorly matched to
// measure are skipped. Answers (centre sample, lag in ms).
std::vector<std::pair<int, double>> sweptDelay(const std::vector<float>& dry,
                                               const std::vector<float>& wet, int rate, int lo,
                                               int hi, double windowMs = 5.0) {
  const int window = static_cast<int>(rate * windowMs / 1000.0);
  std::vector<std::pair<int, double>> lags;
  for (int start = hi; start + window <= static_cast<int>(std::min(dry.size(), wet.size()));
       start += window) {
    double wetEnergy = 0.0;
    for (int i = 0; i < window; ++i) wetEnergy += wet[start + i] * wet[start + i];
    if (wetEnergy < window * 1e-4) continue;
    double best = -1.0;
    int bestLag = lo;
    for (int lag = lo; lag <= hi; ++lag) {
      double cross = 0.0, dryEnergy = 0.0;
      for (int i = 0; i < window; ++i) {
        cross += wet[start + i] * dry[start + i - lag];
        dryEnergy += dry[start + i - lag] * dry[start + i - lag];
      }
      const double c = cross / std::sqrt(dryEnergy * wetEnergy + 1e-20);
      if (c > best) {
        best = c;
        bestLag = lag;
      }
    }
    if (best > 0.9) lags.push_back({start + window / 2, 1000.0 * bestLag / rate});
  }
  return lags;
}

// The 2nd and 98th percentiles of the measured delays: the sweep's ends
// without the odd window whose correlation peak lands elsewhere.
std::pair<double, double> sweepRange(const std::vector<std::pair<int, double>>& lags) {
  std::vector<double> v;
  for (const auto& l : lags) v.push_back(l.second);
  std::sort(v.begin(), v.end());
  return {v[v.size() / 50], v[v.size() - 1 - v.size() / 50]};
}

// Speech through the chorus, one tap, fully wet: the measured delay follows
// delay - depth * sin(2 pi rate t) (20 ms, 4 ms, 1 Hz: the largest delay the
// table allows, which sox's chorus also accepts). sox's figures are reported.
TEST(ChorusProcessor, SpeechDelaySweepsDelayPlusMinusDepth) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "no espeak-ng";
  const auto speech = kivo_test::Speak(
      "The early morning rain was gently falling on the old green meadow.", "chorus_speech.wav");
  ASSERT_TRUE(speech.readable);
  const int rate = speech.rate;
  ChorusProcessor chorus;
  setPlain(chorus, ChorusProcessor::kDelay, 20.0f);
  setPlain(chorus, ChorusProcessor::kDepth, 4.0f);
  setPlain(chorus, ChorusProcessor::kRate, 1.0f);
  setPlain(chorus, ChorusProcessor::kStereoPhaseOffset, 0.0f);
  chorus.prepare({static_cast<double>(rate), 512});
  std::vector<float> wet(speech.samples.size());
  Core::Block in(2, 512), out(2, 512);
  for (std::size_t start = 0; start < speech.samples.size(); start += 512) {
    const int n = static_cast<int>(std::min<std::size_t>(512, speech.samples.size() - start));
    in.setNumSamples(n);
    out.setNumSamples(n);
    for (int c = 0; c < 2; ++c)
      std::copy_n(speech.samples.begin() + static_cast<long>(start), n,
                  in.audio.getWritePointer(c, 0));
    chorus.process(in, out);
    std::copy_n(out.audio.getReadPointer(0, 0), n, wet.begin() + static_cast<long>(start));
  }
  const int lo = rate * 14 / 1000, hi = rate * 26 / 1000;
  const auto lags = sweptDelay(speech.samples, wet, rate, lo, hi);
  ASSERT_GT(lags.size(), 50u);
  std::vector<double> errors;
  for (const auto& l : lags) {
    const double expected = 20.0 - 4.0 * std::sin(2.0 * M_PI * l.first / rate);
    errors.push_back(std::fabs(l.second - expected));
  }
  std::sort(errors.begin(), errors.end());
  const double worst = errors[errors.size() * 9 / 10];
  const auto range = sweepRange(lags);
  const double least = range.first, most = range.second;
  std::printf(
      "ours: delay %.2f .. %.2f ms (2nd to 98th percentile), 90th-percentile error %.3f ms over "
      "%zu windows\n",
      least, most, worst, lags.size());
  EXPECT_LT(worst, 0.15);
  EXPECT_NEAR(least, 16.0, 0.5);
  EXPECT_NEAR(most, 24.0, 0.5);

  if (!Testing::toolAvailable("sox")) return;
  const std::string out_path = kivo_test::ScratchFile("chorus_sox.wav");
  if (!Testing::runQuietly("sox '" + speech.path + "' -e float -b 32 '" + out_path +
                           "' chorus 0.01 1 20 1 1 4 -s")) {
    return;
  }
  const auto sox = Testing::readWavChannels(out_path);
  if (sox.empty()) return;
  const auto soxLags = sweptDelay(speech.samples, sox[0], rate, lo, hi);
  if (soxLags.size() < 10) return;
  const auto soxRange = sweepRange(soxLags);
  std::printf("sox chorus 20 ms, 4 ms, 1 Hz: delay %.2f .. %.2f ms over %zu windows\n",
              soxRange.first, soxRange.second, soxLags.size());
}

// A "Delay" jump from 4 to 20 ms glides along the 50 ms one-pole: the wet
// path's delay, measured on noise with the sweep off, is 4 + 16 (1 - e^(-t / 50 ms)).
TEST(ChorusProcessor, DelayJumpFollowsTheFiftyMillisecondGlide) {
  const int rate = 48000;
  ChorusProcessor chorus;
  setPlain(chorus, ChorusProcessor::kDepth, 0.0f);
  setPlain(chorus, ChorusProcessor::kStereoPhaseOffset, 0.0f);
  chorus.prepare({static_cast<double>(rate), 512});
  std::vector<float> dry(rate / 2), wet(rate / 2);
  // Low-passed noise: it still matches itself when the glide compresses a
  // window by a few samples.
  unsigned seed = 12345u;
  float smooth = 0.0f;
  for (auto& v : dry) {
    seed = seed * 1664525u + 1013904223u;
    smooth = 0.95f * smooth + 0.05f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
    v = 10.0f * smooth;
  }
  Core::Block in(2, 512), out(2, 512);
  for (std::size_t start = 0; start < dry.size(); start += 512) {
    if (start == 5120) setPlain(chorus, ChorusProcessor::kDelay, 20.0f);  // about 107 ms in
    const int n = static_cast<int>(std::min<std::size_t>(512, dry.size() - start));
    in.setNumSamples(n);
    out.setNumSamples(n);
    for (int c = 0; c < 2; ++c) {
      std::copy_n(dry.begin() + static_cast<long>(start), n, in.audio.getWritePointer(c, 0));
    }
    chorus.process(in, out);
    std::copy_n(out.audio.getReadPointer(0, 0), n, wet.begin() + static_cast<long>(start));
  }
  const int jump = 5120;
  const auto lags = sweptDelay(dry, wet, rate, rate * 3 / 1000, rate * 21 / 1000, 1.0);
  // A 1 ms window of low-passed noise now and then peaks at another lag:
  // nearly all windows, and nearly all of those in the glide, must agree.
  int checked = 0, within = 0, gliding = 0, glidingWithin = 0;
  for (const auto& l : lags) {
    const double t = static_cast<double>(l.first - jump) / rate;
    const double expected = t < 0.0 ? 4.0 : 4.0 + 16.0 * (1.0 - std::exp(-t / 0.05));
    // A 1 ms window sees the delay move by up to 0.32 ms early in the glide.
    const double tolerance = t < 0.0 ? 0.05 : 0.05 + 0.32 * std::exp(-t / 0.05);
    const bool agrees = std::fabs(l.second - expected) <= tolerance;
    ++checked;
    within += agrees;
    if (t > 0.005 && t < 0.15) {
      ++gliding;
      glidingWithin += agrees;
    }
  }
  EXPECT_GT(checked, 200);
  EXPECT_GE(within, checked * 9 / 10);
  EXPECT_GE(glidingWithin, gliding * 8 / 10);
  EXPECT_GT(gliding, 50);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
