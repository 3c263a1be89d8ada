/*
 * Tests the pitch shifter by feeding it blocks and measuring what comes out: reported latency,
 * exact samples, signal level and pitch. Synthetic signals cover bypass, channel handling and a
 * pure tone, while generated speech covers a realistic signal. The pitch tests push a whole signal
 * through in blocks, track input or output pitch with aubio, and judge the median over voiced
 * frames so that stray estimates do not decide the result. Output lags input by the processor's
 * latency, so the measurements skip the start or shift the track before comparing.
 */
#include "music_dsp/processors/time_domain_pitch_shifter_processor.h"

#include <aubio/aubio.h>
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

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Processor = TimeDomainPitchShifterProcessor;

Core::Block block(int channels, int n) {
  Core::Block b(channels, n);
  b.setNumSamples(n);
  return b;
}

// Start is the position in the whole signal, so successive blocks join without a phase jump. The
// first sine runs (c + 1) times as fast in channel c, which makes left and right differ; the mono
// input test depends on that.
void fill(Core::Block& b, int start) {
  for (int c = 0; c < b.audio.getNumChannels(); ++c) {
    for (int i = 0; i < b.context.num_samples; ++i) {
      b.audio.getWritePointer(c, i)[0] =
          0.4f * std::sin(0.03f * (start + i) * (c + 1)) + 0.1f * std::sin(0.2f * (start + i));
    }
  }
}

// Runs a mono signal through the processor as (x, x) in blocks of 512 and
// returns the left output.
std::vector<float> run(Processor& p, const std::vector<float>& x) {
  // The result is as long as the input and is not corrected for latency: it opens with the
  // processor's delay, and the last samples still inside the processor are not fetched.
  std::vector<float> y(x.size(), 0.0f);
  auto in = block(2, 512), out = block(2, 512);
  for (std::size_t start = 0; start < x.size(); start += 512) {
    // The last block may be short: 48000 samples make 93 full blocks and one of 384.
    const int n = static_cast<int>(std::min<std::size_t>(512, x.size() - start));
    in.setNumSamples(n);
    out.setNumSamples(n);
    for (int c = 0; c < 2; ++c)
      std::copy_n(x.begin() + static_cast<long>(start), n, in.audio.getWritePointer(c, 0));
    out.audio.clear();
    p.process(in, out);
    std::copy_n(out.audio.getReadPointer(0, 0), n, y.begin() + static_cast<long>(start));
  }
  return y;
}

TEST(TimeDomainPitchShifterProcessor, TableAndLatencyByMode) {
  Processor p;
  EXPECT_EQ(p.getName(), "TimeDomainPitchShifter");
  const char* names[] = {"Bypass", "Pitch Ratio", "Interpolation Mode", "Mono Input", "Mode"};
  ASSERT_EQ(p.getParameters().size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.getParameters()[i].getName(), names[i]);
  EXPECT_TRUE(p.getParameters()[Processor::kMonoInput].getBoolValue());
  // The constructor's fourth argument sets the starting value of the mono input parameter.
  EXPECT_FALSE(
      Processor(1024, 256, 2.0f, false).getParameters()[Processor::kMonoInput].getBoolValue());
  EXPECT_EQ(p.getParameters()[Processor::kInterpolationMode].normalisedValueToText(
                p.getParameters()[Processor::kInterpolationMode].getNormalisedValue()),
            "Lagrange4");

  p.prepare({48000.0, 64});
  EXPECT_EQ(p.getLatencySamples(), 2050);
  EXPECT_EQ(p.getTailSamples(), 2050);
  // Latency in samples, indexed by interpolation mode; entry 1 matches the 2050 reported right
  // after prepare().
  const int expected[] = {2049, 2050, 2056, 2060, 2064, 2064};
  auto in = block(2, 64), out = block(2, 64);
  for (int mode = 0; mode < 6; ++mode) {
    p.getParameters()[Processor::kInterpolationMode].setPlainValue(mode);
    // Bypassed blocks do not hand the mode over.
    p.getParameters()[Processor::kBypass].setPlainValue(true);
    p.process(in, out);
    // Mode 1 is already active at this point, so its latency cannot differ from the expected one.
    if (mode != 1) {
      EXPECT_NE(p.getLatencySamples(), expected[mode]);
    }
    p.getParameters()[Processor::kBypass].setPlainValue(false);
    p.process(in, out);
    EXPECT_EQ(p.getLatencySamples(), expected[mode]) << mode;
    // Going back to mode 1 gives each round the same start. Modes 4 and 5 share 2064, so without
    // this step the bypassed check for mode 5 would find the latency already equal and fail.
    p.getParameters()[Processor::kInterpolationMode].setPlainValue(1);
    p.process(in, out);
  }
  const auto state = p.getState();
  EXPECT_TRUE(Processor().setState(state));
  EXPECT_FALSE(Processor().setState({'n', 'o'}));
}

TEST(TimeDomainPitchShifterProcessor, BypassMonoBlocksAndMonoInput) {
  Processor p;
  p.prepare({48000.0, 512});
  p.getParameters()[Processor::kBypass].setPlainValue(true);
  for (int channels : {1, 2}) {
    auto in = block(channels, 512), out = block(channels, 512);
    fill(in, 0);
    p.process(in, out);
    for (int c = 0; c < channels; ++c) {
      // Bypass is compared at the same index, so it must pass samples bit for bit and without the
      // latency.
      for (int i = 0; i < 512; ++i)
        ASSERT_EQ(out.audio.getReadPointer(c, i)[0], in.audio.getReadPointer(c, i)[0]);
    }
  }
  p.getParameters()[Processor::kBypass].setPlainValue(false);
  p.getParameters()[Processor::kPitchRatio].setPlainValue(1.3f);
  auto mono = block(1, 512), monoOut = block(1, 512);
  fill(mono, 0);
  p.process(mono, monoOut);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(monoOut.audio.getReadPointer(0, i)[0], 0.0f);

  for (bool monoInput : {true, false}) {
    p.getParameters()[Processor::kMonoInput].setPlainValue(monoInput);
    p.reset();
    auto in = block(2, 512), out = block(2, 512);
    // Gathered over all 20 blocks rather than checked in each, because the channels may match
    // while the output is still within the latency: four blocks are 2048 samples, just under 2050.
    bool differ = false;
    // Starts after the blocks are built so that their buffers are not counted. Everything in the
    // loop, fill() and the checks included, has to run without allocating.
    kivo_test::AllocationCounter counter;
    for (int b = 0; b < 20; ++b) {
      fill(in, 512 * b);
      p.process(in, out);
      for (int i = 0; i < 512; ++i) {
        const float l = out.audio.getReadPointer(0, i)[0], r = out.audio.getReadPointer(1, i)[0];
        if (monoInput) {
          ASSERT_EQ(l, r);
        }
        differ = differ || l != r;
      }
    }
    EXPECT_EQ(counter.stop(), 0u);
    EXPECT_EQ(differ, !monoInput);
  }
}

// One analysis step of the pitch track; hz is the raw estimate and is to be used only where voiced
// is true.
struct PitchFrame {
  float hz;
  bool voiced;
};

// aubio's yin, 2048-sample windows every 256 samples.
std::vector<PitchFrame> pitchTrack(const std::vector<float>& x, unsigned rate, float lo, float hi) {
  constexpr unsigned kHop = 256;
  aubio_pitch_t* pitch = new_aubio_pitch("yin", 2048, kHop, rate);
  aubio_pitch_set_unit(pitch, "Hz");
  aubio_pitch_set_silence(pitch, -40.0f);
  fvec_t* in = new_fvec(kHop);
  fvec_t* out = new_fvec(1);
  std::vector<PitchFrame> track;
  // Frame k starts at sample k * 256, which lets two tracks be compared by index. A remainder
  // shorter than a hop is dropped: 40000 samples give 156 frames.
  for (std::size_t offset = 0; offset + kHop <= x.size(); offset += kHop) {
    std::copy(x.begin() + static_cast<long>(offset), x.begin() + static_cast<long>(offset + kHop),
              in->data);
    aubio_pitch_do(pitch, in, out);
    const float hz = out->data[0];
    // An estimate counts only strictly inside (lo, hi) and with confidence above 0.85, which keeps
    // out silence and octave slips beyond the range.
    track.push_back({hz, hz > lo && hz < hi && aubio_pitch_get_confidence(pitch) > 0.85f});
  }
  del_fvec(out);
  del_fvec(in);
  del_aubio_pitch(pitch);
  return track;
}

// Takes a copy because nth_element reorders it. An even count gives the upper middle value, so {1,
// 2, 3, 4} yields 3; an empty list yields 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Median of shifted / original pitch over frames voiced in both, the
// shifted track taken `lag` samples later.
double medianPitchRatio(const std::vector<float>& original, const std::vector<float>& shifted,
                        unsigned rate, std::size_t lag) {
  const auto a = pitchTrack(original, rate, 60.0f, 600.0f);
  // Dropping the lag lines frame k up with the same moment in the original. The min keeps the
  // iterator in range when the lag exceeds the signal.
  const std::vector<float> aligned(
      shifted.begin() + static_cast<long>(std::min(lag, shifted.size())), shifted.end());
  // The range is the original's 60 to 600 Hz widened for the ratios in use: 60 * 0.75 = 45 and 600
  // * 1.5 = 900.
  const auto b = pitchTrack(aligned, rate, 45.0f, 900.0f);
  std::vector<double> ratios;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
    if (a[k].voiced && b[k].voiced) ratios.push_back(b[k].hz / a[k].hz);
  }
  // Fewer than 10 shared voiced frames are too few to judge; the 0 returned then fails the
  // caller's tolerance check.
  return ratios.size() < 10 ? 0.0 : median(ratios);
}

// With "Mono Input" a mono signal keeps its level, whether it comes in both
// channels or in the left one with the right silent (a one-channel host
// buffer); the stereo path keeps it too. Levels over the last 0.5 s of 1 s
// of a 440 Hz tone shifted up a fifth, at 44.1 kHz.
TEST(TimeDomainPitchShifterProcessor, MonoSignalKeepsItsLevel) {
  constexpr int kRate = 44100, kBlock = 512;
  const struct {
    const char* what;
    bool monoInput;
    bool rightSilent;
  } cases[] = {{"mono input, both channels", true, false},
               {"mono input, left channel only", true, true},
               {"stereo", false, false}};
  for (const auto& c : cases) {
    Processor p;
    p.getParameters()[Processor::kMonoInput].setPlainValue(c.monoInput);
    p.getParameters()[Processor::kPitchRatio].setPlainValue(1.5f);
    p.prepare({static_cast<double>(kRate), kBlock});
    double in = 0, out = 0;
    for (int start = 0; start < kRate; start += kBlock) {
      auto x = block(2, kBlock), y = block(2, kBlock);
      for (int i = 0; i < kBlock; ++i) {
        const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * (start + i) / kRate));
        x.audio.getWritePointer(0, i)[0] = v;
        x.audio.getWritePointer(1, i)[0] = c.rightSilent ? 0.0f : v;
      }
      p.process(x, y);
      // Skips the blocks that start in the first half second, well past the latency; the first one
      // measured starts at sample 22528.
      if (start < kRate / 2) continue;
      for (int i = 0; i < kBlock; ++i) {
        in += std::pow(x.audio.getReadPointer(0, i)[0], 2.0);
        out += std::pow(y.audio.getReadPointer(0, i)[0], 2.0);
      }
    }
    // The sums are energies, hence 10 * log10. Averaging a silent right channel into the left
    // would halve the amplitude and read about -6 dB, far outside the 0.5 allowed.
    EXPECT_NEAR(10 * std::log10(out / in), 0.0, 0.5) << c.what;
  }
}

TEST(TimeDomainPitchShifterProcessor, SineOctaveUpMeasuresTwiceTheFrequency) {
  Processor p;
  p.getParameters()[Processor::kPitchRatio].setPlainValue(2.0f);
  p.prepare({48000.0, 512});
  std::vector<float> x(48000);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 220.0 * i / 48000.0));
  const auto y = run(p, x);
  // The first 8000 samples are left out to clear the latency and the onset.
  const auto track =
      pitchTrack(std::vector<float>(y.begin() + 8000, y.end()), 48000, 100.0f, 1000.0f);
  std::vector<double> voiced;
  for (const auto& f : track) {
    if (f.voiced) voiced.push_back(f.hz);
  }
  // Keeps the median from resting on a handful of the 156 frames.
  ASSERT_GT(voiced.size(), 50u);
  // Half a percent of 440 Hz allows 437.8 to 442.2.
  EXPECT_NEAR(median(voiced), 440.0, 440.0 * 0.005);
}

TEST(TimeDomainPitchShifterProcessor, SpeechKeepsItsLengthAndShiftsItsPitch) {
  if (!kivo_test::EspeakAvailable()) GTEST_SKIP() << "no espeak-ng";
  const auto speech = kivo_test::Speak(
      "The early morning rain was gently falling on the old green meadow.", "pitch_speech.wav");
  ASSERT_TRUE(speech.readable);
  const auto rate = static_cast<unsigned>(speech.rate);
  for (float ratio : {0.75f, 1.5f}) {
    Processor p;
    p.getParameters()[Processor::kPitchRatio].setPlainValue(ratio);
    p.prepare({static_cast<double>(rate), 512});
    const auto y = run(p, speech.samples);
    EXPECT_EQ(y.size(), speech.samples.size());
    const double measured =
        medianPitchRatio(speech.samples, y, rate, static_cast<std::size_t>(p.getLatencySamples()));
    std::printf("ours at %.2f: length ratio 1.000, median pitch ratio %.4f\n", ratio, measured);
    // The tolerance scales with the ratio: 0.03 at 1.5 and 0.015 at 0.75.
    EXPECT_NEAR(measured, ratio, 0.02 * ratio);

    // The same two figures for the command-line peers, reported only.
    const std::string cents = std::to_string(1200.0 * std::log2(ratio));
    // sox takes the shift in cents, about 702 for 1.5 and -498 for 0.75, while rubberband takes
    // the ratio itself. The %s stands for the output path, filled in below.
    const std::string peers[][2] = {
        {"sox", "sox '" + speech.path + "' '%s' pitch " + cents},
        {"ffmpeg", "ffmpeg -y -i '" + speech.path +
                       "' -af rubberband=pitch=" + std::to_string(ratio) + " -c:a pcm_f32le '%s'"}};
    // A peer that is absent, fails or writes no readable audio is passed over, so the test's
    // result does not depend on it.
    for (const auto& peer : peers) {
      if (!Testing::toolAvailable(peer[0])) continue;
      const std::string out = kivo_test::ScratchFile(peer[0] + "_pitch.wav");
      std::string command = peer[1];
      // Replaces the first %s found, so each command must contain one and the speech path ahead of
      // it must not.
      command.replace(command.find("%s"), 2, out);
      if (!Testing::runQuietly(command)) continue;
      const auto channels = Testing::readWavChannels(out);
      if (channels.empty()) continue;
      const double length = static_cast<double>(channels[0].size()) / speech.samples.size();
      const double peerRatio = medianPitchRatio(speech.samples, channels[0], rate, 0);
      std::printf("%s at %.2f: length ratio %.3f, median pitch ratio %.4f\n", peer[0].c_str(),
                  ratio, length, peerRatio);
      RecordProperty(peer[0] + "_" + std::to_string(ratio), std::to_string(peerRatio));
    }
  }
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
