/*
 * Runs synthetic tones, drums and speech through a compressor and a limiter and compares levels,
 * delays and gains with computed values, and where ffmpeg is installed with its own filters.
 * Parameters are mostly set by name before prepare, then the signal goes through process in
 * blocks, and the collected output is measured as a peak in decibels or sample by sample.
 * Processor state carries over from block to block, so the order of calls within a test matters.
 * Tests that need espeak-ng or ffmpeg skip themselves or leave out that part when the tool is
 * absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_tool_files.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"
#include "music_dsp/processors/compressor_processor.h"
#include "music_dsp/processors/limiter_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

Core::Block stereoBlock(int n, int channels = 2) {
  Core::Block block(channels, n);
  block.setNumSamples(n);
  return block;
}

// ASSERT_NE only returns from this helper: an unknown name marks the test as failed, but the
// calling test carries on.
void setPlain(IProcessor& processor, const std::string& name, float value) {
  Parameter* parameter = findParameterByName(processor, name);
  ASSERT_NE(parameter, nullptr) << name;
  parameter->setPlainValue(value);
}

// Runs two channels through in blocks of 256; answers both output channels.
std::vector<std::vector<float>> run(IProcessor& processor, const std::vector<float>& left,
                                    const std::vector<float>& right) {
  // The output is as long as the left input, so a processor with look-ahead loses its last delayed
  // samples here. The right input must be at least as long as the left.
  std::vector<std::vector<float>> out(2, std::vector<float>(left.size()));
  for (std::size_t start = 0; start < left.size(); start += 256) {
    // The last block may be short: 4800 samples make 18 blocks of 256 and one of 192.
    const int n = static_cast<int>(std::min<std::size_t>(256, left.size() - start));
    auto in = stereoBlock(n), result = stereoBlock(n);
    std::copy_n(left.begin() + static_cast<long>(start), n, in.audio.getWritePointer(0, 0));
    std::copy_n(right.begin() + static_cast<long>(start), n, in.audio.getWritePointer(1, 0));
    processor.process(in, result);
    for (int c = 0; c < 2; ++c) {
      std::copy_n(result.audio.getReadPointer(c, 0), n, out[c].begin() + static_cast<long>(start));
    }
  }
  return out;
}

std::vector<float> sine(int n, float amplitude, double frequency, double rate) {
  std::vector<float> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * i / rate));
  }
  return x;
}

// Looks at samples from up to but not including to, which must not exceed the size. The floor of
// 1e-30 turns silence into -600 dB instead of minus infinity.
float peakDb(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float peak = 0.0f;
  for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(x[i]));
  return 20.0f * std::log10(std::max(peak, 1e-30f));
}

TEST(CompressorProcessor, DefaultsPassAtUnity) {
  CompressorProcessor compressor;
  compressor.prepare({48000.0, 256});
  const auto x = sine(4800, 0.99f, 997.0, 48000.0);
  const auto y = run(compressor, x, x);
  // The comparison is exact, with no tolerance: at the defaults even a rounding difference in the
  // gain would fail.
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[0][i], x[i]) << i;
  EXPECT_EQ(compressor.getLatencySamples(), 0);
}

TEST(CompressorProcessor, LookaheadIsReportedAndDelaysExactly) {
  CompressorProcessor compressor;
  compressor.prepare({48000.0, 256});
  auto in = stereoBlock(256), out = stereoBlock(256);
  // The change arrives inside a block as a normalised value, after prepare. Latency must follow
  // without another prepare: 10 ms at 48000 Hz is 480 samples.
  in.parameter_changes.addParameterChange(
      {8, 0.0, findParameterByName(compressor, "Lookahead")->plainToNormalised(10.0f)});
  compressor.process(in, out);
  EXPECT_EQ(compressor.getLatencySamples(), 480);
  EXPECT_EQ(compressor.getTailSamples(), 480);

  // An impulse leaves exactly 480 samples later, with nothing allocated.
  in.parameter_changes.clear();
  in.audio.getWritePointer(0, 0)[0] = 1.0f;
  in.audio.getWritePointer(1, 0)[0] = -1.0f;
  std::vector<float> left;
  // Room for all three blocks is taken before counting starts, so the insert calls below do not
  // allocate and the count belongs to the processor.
  left.reserve(3 * 256);
  kivo_test::AllocationCounter counter;
  for (int b = 0; b < 3; ++b) {
    compressor.process(in, out);
    left.insert(left.end(), out.audio.getReadPointer(0, 0), out.audio.getReadPointer(0, 0) + 256);
    // The impulse is sent in the first block only; left in place it would enter again every 256
    // samples.
    in.audio.getWritePointer(0, 0)[0] = 0.0f;
    in.audio.getWritePointer(1, 0)[0] = 0.0f;
  }
  EXPECT_EQ(counter.stop(), 0u);
  // Three blocks give 768 samples, enough to hold the arrival at 480, which falls in the second
  // block at offset 224.
  const auto arrival = std::find_if(left.begin(), left.end(), [](float v) { return v != 0.0f; });
  ASSERT_NE(arrival, left.end());
  EXPECT_EQ(arrival - left.begin(), 480);
  EXPECT_FLOAT_EQ(*arrival, 1.0f);
}

TEST(CompressorProcessor, BypassCopiesAndHoldsTheCoreAndMonoStaysSilent) {
  CompressorProcessor compressor;
  // 1 ms at 48000 Hz is 48 samples, longer than one block of 32, so the impulse is still inside
  // the delay when bypass begins.
  setPlain(compressor, "Lookahead", 1.0f);
  compressor.prepare({48000.0, 32});
  auto in = stereoBlock(32), out = stereoBlock(32);
  in.audio.getWritePointer(0, 0)[0] = 1.0f;
  compressor.process(in, out);  // the impulse is 48 samples into the line
  // A level other than the impulse's tells a direct copy of the input apart from delayed output.
  in.audio.getWritePointer(0, 0)[0] = 0.5f;
  setPlain(compressor, "Bypass", 1.0f);
  for (int b = 0; b < 4; ++b) {
    auto copy = stereoBlock(32);
    compressor.process(in, copy);
    EXPECT_EQ(copy.audio.getReadPointer(0, 0)[0], 0.5f);
  }
  setPlain(compressor, "Bypass", 0.0f);
  in.audio.getWritePointer(0, 0)[0] = 0.0f;
  compressor.process(in, out);
  // Of the 48 samples of delay, 32 passed before bypass, so 16 remain. Had the delay kept running
  // through the four bypassed blocks, 128 more samples would have gone by and the impulse would be
  // lost.
  EXPECT_EQ(out.audio.getReadPointer(0, 0)[16], 1.0f);

  auto mono = stereoBlock(32, 1), monoOut = stereoBlock(32, 1);
  std::fill_n(mono.audio.getWritePointer(0, 0), 32, 0.5f);
  compressor.process(mono, monoOut);
  EXPECT_EQ(monoOut.audio.getPeakMagnitude(), 0.0f);
}

TEST(CompressorProcessor, SettledTonesFollowTheCurve) {
  const double rate = 48000.0;
  // Each tone lasts 0.2 s, which is exactly 200 periods of 1 kHz, so the next one starts at the
  // same phase and the joins add no jump beyond the change of level.
  const int segment = 9600;
  std::vector<float> levels;
  // Nine levels from -40 to 0 dB in rising order, so the compressor moves towards more reduction
  // and never has to release between tones.
  for (float db = -40.0f; db <= 0.0f; db += 5.0f) levels.push_back(db);
  std::vector<float> tones;
  for (float db : levels) {
    const auto tone = sine(segment, std::pow(10.0f, db / 20.0f), 1000.0, rate);
    tones.insert(tones.end(), tone.begin(), tone.end());
  }
  CompressorProcessor compressor;
  setPlain(compressor, "Threshold dB", -20.0f);
  setPlain(compressor, "Ratio", 4.0f);
  setPlain(compressor, "Knee dB", 0.0f);
  setPlain(compressor, "Attack", 0.005f);
  setPlain(compressor, "Release", 100.0f);
  // Makeup gain would shift the whole curve and hide the plain threshold and ratio result.
  setPlain(compressor, "Auto Makeup Gain", 0.0f);
  compressor.prepare({rate, 256});
  const auto ours = run(compressor, tones, tones);

  // Stays empty when ffmpeg is absent or a step fails. The comparison is only printed, so the
  // test's outcome rests on the computed curve alone.
  std::vector<std::vector<float>> theirs;
  if (Testing::toolAvailable("ffmpeg")) {
    const std::string in = kivo_test::ScratchFile("tones.wav");
    const std::string out = kivo_test::ScratchFile("tones_acompressor.wav");
    // The filter takes its threshold as a linear level: 0.1 is -20 dB, the same as ours.
    if (Testing::writeFloatWav(in, {tones}, 48000) &&
        Testing::runQuietly("ffmpeg -y -i '" + in +
                            "' -af acompressor=threshold=0.1:ratio=4:knee=1:attack=0.01:"
                            "release=100:detection=peak:makeup=1 -c:a pcm_f32le '" +
                            out + "'")) {
      theirs = Testing::readWavChannels(out);
    }
  }
  for (std::size_t k = 0; k < levels.size(); ++k) {
    // Only the last 2400 samples, 50 ms, of a tone are measured, which leaves 150 ms for the gain
    // to settle.
    const std::size_t from = k * segment + segment - 2400, to = (k + 1) * segment;
    const float x = levels[k];
    // Above the threshold four decibels in give one out: -10 dB becomes -20 + 10 / 4 = -17.5 dB,
    // and 0 dB becomes -15 dB.
    const float expected = x <= -20.0f ? x : -20.0f + (x + 20.0f) / 4.0f;
    const float measured = peakDb(ours[0], from, to);
    EXPECT_NEAR(measured, expected, 0.1f) << x;
    if (!theirs.empty() && theirs[0].size() >= to) {
      std::printf("tone %6.1f dBFS: curve %7.2f, ours %7.2f, acompressor %7.2f dB\n", x, expected,
                  measured, peakDb(theirs[0], from, to));
    }
  }
}

TEST(LimiterProcessor, AuditionPlaysAtTheUnboostedLevel) {
  LimiterProcessor limiter;
  setPlain(limiter, "Input Gain dB", 12.0f);
  setPlain(limiter, "Audition Unity Gain", 1.0f);
  limiter.prepare({48000.0, 64});
  auto in = stereoBlock(64), out = stereoBlock(64);
  limiter.process(in, out);
  // Audition takes the boost back out: -12 dB is a factor of 10^(-12/20), about 0.251.
  EXPECT_NEAR(limiter.getOutputGain(), 0.251f, 0.001f);
}

TEST(LimiterProcessor, BoostedSpeechStaysBelowTheCeilingWithOneReduction) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "no espeak-ng";
  const auto speech = kivo_test::Speak("Loud words stay under the ceiling.", "limiter.wav");
  ASSERT_TRUE(speech.readable);
  std::vector<float> half(speech.samples.size());
  std::transform(speech.samples.begin(), speech.samples.end(), half.begin(),
                 [](float v) { return 0.5f * v; });
  LimiterProcessor limiter;
  setPlain(limiter, "Input Gain dB", 12.0f);
  setPlain(limiter, "Lookahead", 5.0f);
  limiter.prepare({static_cast<double>(speech.rate), 256});
  // The look-ahead is cut down to whole samples: at 22050 Hz, 5 ms is 110.25 samples and 110 are
  // reported.
  EXPECT_EQ(limiter.getLatencySamples(), static_cast<int>(5.0 * speech.rate / 1000.0));
  const auto out = run(limiter, speech.samples, half);
  EXPECT_LE(peakDb(out[0], 0, out[0].size()), -0.3f + 0.2f);
  EXPECT_GT(peakDb(out[0], 0, out[0].size()), -3.0f);
  for (std::size_t i = 0; i < out[0].size(); ++i) {
    // Both channels must get the same gain. The right input is half the left, so with separate
    // reductions the ratio would drift whenever the louder left channel is limited harder.
    ASSERT_NEAR(out[1][i], 0.5f * out[0][i], 1e-6f) << i;
  }
}

// ---- The ceiling with look-ahead ----

double rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  // The divisor is at least 1, so an empty signal gives 0 and not a division by zero.
  return std::sqrt(sum / std::max<std::size_t>(x.size(), 1));
}

// Kick, snare and hats at 120 bpm, 1.5 s, peaking near full scale.
std::vector<float> drums(double rate) {
  const int n = static_cast<int>(1.5 * rate);
  // An eighth note at 120 bpm is 0.25 s, so 1.5 s holds six hits: kicks on 0 and 4, a snare on 2
  // and a hat on each.
  const int eighth = static_cast<int>(0.25 * rate);
  std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
  std::uint32_t seed = 99;
  // A fixed seed and wrapping 32-bit arithmetic make the noise the same on each run. The upper 24
  // bits are scaled to values from -0.5 up to but not including 0.5.
  const auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>((seed >> 8) / 16777216.0 - 0.5);
  };
  for (int hit = 0; hit * eighth < n; ++hit) {
    const int start = hit * eighth;
    for (int i = 0; start + i < n && i < eighth; ++i) {
      const double t = i / rate;
      float v = 0.25f * noise() * static_cast<float>(std::exp(-t / 0.01));  // hat
      if (hit % 4 == 0) {                                                   // kick: a falling sine
        // The phase is the integral of a frequency that starts at 150 Hz and decays towards 50 Hz
        // with a 30 ms time constant. Multiplying a changing frequency by t instead would give a
        // different sweep.
        const double phase = 2.0 * M_PI * (50.0 * t + 100.0 * 0.03 * (1.0 - std::exp(-t / 0.03)));
        v += 0.7f * static_cast<float>(std::sin(phase) * std::exp(-t / 0.15));
      }
      if (hit % 4 == 2) {  // snare: noise over a 190 Hz body
        v += static_cast<float>((0.8 * noise() + 0.4 * std::sin(2.0 * M_PI * 190.0 * t)) *
                                std::exp(-t / 0.06));
      }
      x[static_cast<std::size_t>(start + i)] += v;
    }
  }
  return x;
}

// 1 kHz at -1 dBFS, 40 ms on and 110 ms off.
std::vector<float> sineBurst(double rate) {
  auto x = sine(static_cast<int>(0.6 * rate), 0.89f, 1000.0, rate);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Bursts start at 0, 0.15, 0.3 and 0.45 s. The gate cuts without a fade, and the long gaps let
    // the limiter release before the next sudden onset.
    if (std::fmod(i / rate, 0.15) >= 0.04) x[i] = 0.0f;
  }
  return x;
}

// One input for the limiter comparisons, carrying its own rate because speech need not be at 48000
// Hz.
struct Material {
  std::string name;
  std::vector<float> signal;  // the left channel; the right is at half level
  int rate;
};

// Drums and a sine burst, and speech where espeak-ng is installed.
std::vector<Material> limiterMaterials() {
  std::vector<Material> materials = {{"drums", drums(48000.0), 48000},
                                     {"sine burst", sineBurst(48000.0), 48000}};
  if (kivo_test::EspeakAvailable()) {
    const auto speech =
        kivo_test::Speak("Peaks of loud speech never pass the ceiling.", "limiter_ceiling.wav");
    if (speech.readable) materials.push_back({"speech", speech.samples, speech.rate});
  } else {
    std::printf("no espeak-ng: the speech row is left out\n");
  }
  return materials;
}

std::vector<float> halfOf(const std::vector<float>& x) {
  std::vector<float> half(x.size());
  std::transform(x.begin(), x.end(), half.begin(), [](float v) { return 0.5f * v; });
  return half;
}

// The alimiter command below carries the same ceiling as the linear value 0.501187, so the two
// have to change together.
constexpr float kCeilingDb = -6.0f;

// Ceiling -6 dB, input gain +12 dB, release 50 ms, the look-ahead given.
std::vector<std::vector<float>> limit(const Material& m, float lookaheadMs) {
  LimiterProcessor limiter;
  setPlain(limiter, "Ceiling dB", kCeilingDb);
  setPlain(limiter, "Input Gain dB", 12.0f);
  setPlain(limiter, "Release", 50.0f);
  setPlain(limiter, "Lookahead", lookaheadMs);
  limiter.prepare({static_cast<double>(m.rate), 256});
  return run(limiter, m.signal, halfOf(m.signal));
}

// With any look-ahead up to 10 ms no output sample passes the ceiling by
// more than 0.05 dB, on drums, speech and a sine burst (the right channel
// at half level rides on the linked reduction).
TEST(LimiterProcessor, LookaheadKeepsTheCeilingOnDrumsSpeechAndABurst) {
  for (const Material& m : limiterMaterials()) {
    for (const float lookahead : {0.0f, 2.5f, 10.0f}) {
      SCOPED_TRACE(m.name + ", look-ahead " + std::to_string(lookahead) + " ms");
      const auto out = limit(m, lookahead);
      const float peak = peakDb(out[0], 0, out[0].size());
      EXPECT_LE(peak, kCeilingDb + 0.05f);
      // Half level is about 6 dB down. Were the channels limited separately, a boosted right
      // channel could rise to the ceiling itself and break this bound.
      EXPECT_LE(peakDb(out[1], 0, out[1].size()), kCeilingDb - 6.0f + 0.05f);
      // It limits, rather than silencing: the boosted signal stays loud.
      EXPECT_GT(peak, kCeilingDb - 0.5f);
    }
  }
}

// ffmpeg's alimiter with the same settings (its attack is the look-ahead):
// both hold the ceiling, and ours is not much quieter.
TEST(LimiterProcessor, AlimiterOnTheSameInputHoldsTheSameCeiling) {
  if (!Testing::toolAvailable("ffmpeg")) GTEST_SKIP() << "no ffmpeg: alimiter is not compared";
  const float lookahead = 5.0f;
  for (const Material& m : limiterMaterials()) {
    SCOPED_TRACE(m.name);
    const auto ours = limit(m, lookahead);
    // The same two scratch names serve all materials; the -y option lets ffmpeg overwrite the
    // earlier result.
    const std::string in = kivo_test::ScratchFile("limiter_in.wav");
    const std::string limited = kivo_test::ScratchFile("limiter_alimiter.wav");
    ASSERT_TRUE(Testing::writeFloatWav(in, {m.signal, halfOf(m.signal)}, m.rate));
    // The filter takes linear gains: 3.98107 is the +12 dB input gain and 0.501187 the -6 dB
    // ceiling.
    ASSERT_TRUE(Testing::runQuietly(
        "ffmpeg -y -i '" + in +
        "' -af alimiter=level_in=3.98107:limit=0.501187:attack=" + std::to_string(lookahead) +
        ":release=50:level=0:latency=1 -c:a pcm_f32le '" + limited + "'"));
    const auto theirs = Testing::readWavChannels(limited);
    ASSERT_EQ(theirs.size(), 2u);
    const float ourPeak = peakDb(ours[0], 0, ours[0].size());
    const float theirPeak = peakDb(theirs[0], 0, theirs[0].size());
    // Overall levels are compared instead of samples, because our output still contains the
    // look-ahead delay while latency=1 makes ffmpeg compensate its own.
    const double level = 20.0 * std::log10(rms(ours[0]) / rms(theirs[0]));
    std::printf("%-10s peak ours %6.2f, alimiter %6.2f dBFS; level ours - alimiter %+5.2f dB\n",
                m.name.c_str(), ourPeak, theirPeak, level);
    EXPECT_LE(ourPeak, kCeilingDb + 0.05f);
    EXPECT_LE(theirPeak, kCeilingDb + 0.05f);
    // The bound is one-sided: ours may be louder than alimiter, but at most 2 dB quieter.
    EXPECT_GT(level, -2.0);
  }
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
