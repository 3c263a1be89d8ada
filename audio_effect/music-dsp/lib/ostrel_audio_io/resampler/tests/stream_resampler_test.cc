/*
 * Checks the resampler through its public calls, with sines and constant blocks as input, and the
 * ring buffer by itself. The stream tests push a block, ask how many frames are ready and pop
 * them, then judge the output by its length, pitch or level. Two helpers generate the sines and
 * measure their frequency. Some tests reach through backEnd() to read the latency or quality of
 * the back end that was chosen.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/stream_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/resampler/d_speex.h"

namespace ostrel {
namespace {

// Each channel carries the same samples, peaking at 0.5; that peak is the basis of the level
// expected in the stereo test.
std::vector<float> Sine(double freq, double rate, int frames, int channels = 1) {
  std::vector<float> out(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      out[static_cast<size_t>(i) * channels + c] = 0.5f * std::sin(2 * M_PI * freq * i / rate);
    }
  }
  return out;
}

// Frequency from rising zero crossings, skipping the filters' start-up.
double MeasureFrequency(const std::vector<float>& x, double rate, int skip) {
  // Crossings enclose one period fewer than their number. At 48000 Hz, ten crossings 48 samples
  // apart span 432 samples, so 9 * 48000 / 432 = 1000 Hz. With fewer than two there is no period
  // to measure and the result is 0.
  int first = -1, last = -1, crossings = 0;
  for (size_t i = skip + 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

TEST(StreamResampler, TypesSelectBackEndAndQuality) {
  struct Case {
    int type, kind, quality;
  };
  // Quality -1 marks the type whose back end is not a D_Speex, so the static_cast below is skipped
  // for it; the cast is valid only for the other types.
  for (const Case& c : {Case{0, 2, 10}, Case{1, 2, 4}, Case{2, 2, 0}, Case{3, 3, -1}}) {
    StreamResampler resampler(c.type, 1);
    EXPECT_EQ(resampler.kindOf(), c.kind);
    if (c.quality >= 0) {
      EXPECT_EQ(static_cast<Resamplers::D_Speex&>(resampler.backEnd()).quality(), c.quality);
    }
  }
  EXPECT_THROW(StreamResampler(4, 1), std::invalid_argument);
  EXPECT_THROW(StreamResampler(0, 0), std::invalid_argument);
}

TEST(StreamResampler, SpeexRatioFractions) {
  Resamplers::D_Speex speex(1, 1, 0, 0);
  std::vector<float> in(441, 0.0f), out(600);
  unsigned num = 0, den = 0;
  speex.processInterleaved(in.data(), out.data(), 441, 1.0f, false);
  speex.getRatio(&num, &den);
  EXPECT_EQ(num, 1u);  // an exact 1.0 leaves the state alone
  EXPECT_EQ(den, 1u);

  // Common rate pairs run at their exact fraction in/out.
  struct Case {
    double in, out;
    unsigned num, den;
  };
  // The fraction is input over output while the ratio passed in is output over input: 44100 /
  // 48000 reduced by 300 is 147 / 160. The ratio arrives as a rounded float, so the exact fraction
  // has to be recovered from it.
  for (const Case& c : {Case{44100, 48000, 147, 160}, Case{48000, 44100, 160, 147},
                        Case{16000, 48000, 1, 3}, Case{48000, 16000, 3, 1},
                        Case{22050, 16000, 441, 320}}) {
    speex.processInterleaved(in.data(), out.data(), 100, static_cast<float>(c.out / c.in), false);
    speex.getRatio(&num, &den);
    EXPECT_EQ(num, c.num) << c.in << " -> " << c.out;
    EXPECT_EQ(den, c.den) << c.in << " -> " << c.out;
  }
}

// A long stream at a common rate pair produces exactly its nominal length.
TEST(StreamResampler, LongStreamDoesNotDrift) {
  StreamResampler resampler(1, 1);
  const float ratio = 44100.0f / 48000.0f;
  // 480 frames at 48000 Hz last 10 ms, so 6000 blocks make 60 s. An error of one frame per block
  // would add up to 6000 frames, far outside the tolerance below.
  const std::vector<float> block(480, 0.1f);
  long produced = 0;
  std::vector<float> out(1024);
  for (int i = 0; i < 6000; ++i) {  // 60 s
    ASSERT_TRUE(resampler.pushInterleaved(block.data(), 480, ratio, false));
    const int available = resampler.getAvailableFrames();
    // Emptying the ring after each push keeps it small and makes the popped counts add up to the
    // whole output.
    ASSERT_TRUE(resampler.popInterleaved(out.data(), available));
    produced += available;
  }
  const long nominal = 60L * 44100;
  EXPECT_NEAR(produced, nominal, resampler.backEnd().getLatency() + 1);
}

TEST(StreamResampler, PushPopAndRingGrowth) {
  StreamResampler down(3, 1);
  const std::vector<float> block = Sine(440, 48000, 480);
  ASSERT_TRUE(down.pushInterleaved(block.data(), 480, 0.5f, false));
  EXPECT_NEAR(down.getAvailableFrames(), 240, 1);
  std::vector<float> out(300);
  // Asking for 300 of about 240 frames fails, yet drains the ring, as the next check shows.
  EXPECT_FALSE(down.popInterleaved(out.data(), 300));
  EXPECT_EQ(down.getAvailableFrames(), 0);

  StreamResampler up(3, 1);
  EXPECT_EQ(up.ringCapacity(), 1024);
  const std::vector<float> big = Sine(440, 16000, 750);
  ASSERT_TRUE(up.pushInterleaved(big.data(), 750, 2.0f, false));
  // 750 frames at ratio 2 give 1500 samples, more than the initial 1024, so the ring doubles once.
  EXPECT_EQ(up.getAvailableFrames(), 1500);
  EXPECT_EQ(up.ringCapacity(), 2048);
}

// The linear back end reports no latency, so flush returns before pushing anything. At ratio 1 the
// other gives back as many frames as it was fed.
TEST(StreamResampler, FlushPushesLatencyOnlyForSpeex) {
  StreamResampler linear(3, 1);
  linear.flush(1.5f);
  EXPECT_EQ(linear.getAvailableFrames(), 0);
  StreamResampler speex(1, 1);
  const int latency = speex.backEnd().getLatency();
  ASSERT_GT(latency, 0);
  speex.flush(1.0f);
  EXPECT_EQ(speex.getAvailableFrames(), latency);
}

// The speex back end keeps filter history, so a stream cut into blocks comes
// out as one continuous signal.
TEST(StreamResampler, StereoSineKeepsPitchAndLevelAcrossBlocks) {
  for (int type : {0, 1}) {
    StreamResampler resampler(type, 2);
    const std::vector<float> in = Sine(1000, 44100, 44100, 2);
    const float ratio = 48000.0f / 44100.0f;
    std::vector<float> left;
    std::vector<float> l(2048), r(2048);
    float* planar[] = {l.data(), r.data()};
    // Each block of 441 frames becomes about 480, so 100 blocks give roughly 48000 frames, well
    // within the 2048 that l and r hold at each pop.
    for (int start = 0; start < 44100; start += 441) {
      std::vector<float> ch0(441), ch1(441);
      for (int i = 0; i < 441; ++i) {
        ch0[i] = in[2 * (start + i)];
        ch1[i] = in[2 * (start + i) + 1];
      }
      const float* src[] = {ch0.data(), ch1.data()};
      ASSERT_TRUE(resampler.pushPlanar(src, 441, ratio, false));
      const int available = resampler.getAvailableFrames();
      ASSERT_TRUE(resampler.popPlanar(planar, available));
      left.insert(left.end(), l.begin(), l.begin() + available);
    }
    EXPECT_NEAR(static_cast<double>(left.size()), 48000.0, 200.0) << type;
    EXPECT_NEAR(MeasureFrequency(left, 48000, 1000), 1000.0, 2.0) << type;
    double energy = 0;
    // The first 2000 frames are left out so that the start-up does not lower the level. A sine
    // peaking at 0.5 has an RMS of about 0.354, or -9.03 dB.
    for (size_t i = 2000; i < left.size(); ++i) energy += left[i] * left[i];
    const double rms_db = 10 * std::log10(energy / (left.size() - 2000));
    EXPECT_NEAR(rms_db, 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5) << type;
  }
}

TEST(StreamResampler, LinearBackEndConvertsOneBlock) {
  StreamResampler linear(3, 1);
  const std::vector<float> in = Sine(1000, 16000, 16000);
  // One frame more than the nominal 16000 * 3, as this direct call writes to the caller's buffer
  // and nothing grows it.
  std::vector<float> out(48001);
  const int generated = linear.resampleInterleaved(in.data(), out.data(), 16000, 3.0f, true);
  EXPECT_NEAR(generated, 48000, 3);
  out.resize(generated);
  EXPECT_NEAR(MeasureFrequency(out, 48000, 100), 1000.0, 1.0);
}

TEST(RingBuffer, WrapsAndCutsToSpace) {
  RingBuffer<float> ring(4);
  const float a[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(ring.write(a, 5), 4);
  float out[5] = {};
  EXPECT_EQ(ring.read(out, 3), 3);
  // One sample, the 4, is still unread at slot 4, where read_ also stands after the wrap-free
  // first write. The new 1, 2 and 3 fill the other slots and the ring is full again.
  EXPECT_EQ(ring.write(a, 3), 3);  // wraps
  EXPECT_EQ(ring.getReadable(), 4);
  auto grown = ring.grownCopy(8);
  EXPECT_EQ(grown->getCapacity(), 8);
  EXPECT_EQ(grown->read(out, 5), 4);
  // The copy must keep the order of arrival: the old 4 first, then the samples written after it.
  EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{4, 1, 2, 3}));
}

}  // namespace
}  // namespace ostrel
