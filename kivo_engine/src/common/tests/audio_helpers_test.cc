#include "kivo_engine/src/common/audio_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common_util/testing/espeak_speech.h"
#include "common_util/testing/scratch_dir.h"

namespace {

using PadFn = std::function<void(const float*, float*, int, int)>;

std::vector<float> Padded(const PadFn& pad, const std::vector<float>& x, int n) {
  std::vector<float> out(static_cast<size_t>(n), -99.0f);
  pad(x.data(), out.data(), static_cast<int>(x.size()), n);
  return out;
}

TEST(PadTest, ModesMatchNumpyForPadsOfAnyLength) {
  struct Case {
    const char* mode;
    PadFn pad;
    int n;  // (1, 2, 3, 4) padded to n: (n - 4) / 2 left, the rest right
    std::vector<float> expected;
  };
  const PadFn reflect = kivo::ReflectPad, symmetric = kivo::SymmetricPad, edge = kivo::EdgePad,
              zeros = kivo::CenterPad;
  const PadFn nines = [](const float* s, float* d, int m, int n) {
    kivo::ConstantPad(s, d, m, n, 9.0f);
  };
  const Case cases[] = {
      {"reflect", reflect, 4, {1, 2, 3, 4}},
      {"reflect", reflect, 6, {2, 1, 2, 3, 4, 3}},
      {"reflect", reflect, 10, {4, 3, 2, 1, 2, 3, 4, 3, 2, 1}},
      {"reflect", reflect, 18, {2, 1, 2, 3, 4, 3, 2, 1, 2, 3, 4, 3, 2, 1, 2, 3, 4, 3}},
      {"reflect", reflect, 11, {4, 3, 2, 1, 2, 3, 4, 3, 2, 1, 2}},
      {"symmetric", symmetric, 4, {1, 2, 3, 4}},
      {"symmetric", symmetric, 6, {1, 1, 2, 3, 4, 4}},
      {"symmetric", symmetric, 10, {3, 2, 1, 1, 2, 3, 4, 4, 3, 2}},
      {"symmetric", symmetric, 18, {2, 3, 4, 4, 3, 2, 1, 1, 2, 3, 4, 4, 3, 2, 1, 1, 2, 3}},
      {"symmetric", symmetric, 11, {3, 2, 1, 1, 2, 3, 4, 4, 3, 2, 1}},
      {"edge", edge, 4, {1, 2, 3, 4}},
      {"edge", edge, 6, {1, 1, 2, 3, 4, 4}},
      {"edge", edge, 10, {1, 1, 1, 1, 2, 3, 4, 4, 4, 4}},
      {"edge", edge, 18, {1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4}},
      {"edge", edge, 11, {1, 1, 1, 1, 2, 3, 4, 4, 4, 4, 4}},
      {"constant", zeros, 4, {1, 2, 3, 4}},
      {"constant", zeros, 6, {0, 1, 2, 3, 4, 0}},
      {"constant", zeros, 10, {0, 0, 0, 1, 2, 3, 4, 0, 0, 0}},
      {"constant", zeros, 18, {0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0}},
      {"constant", nines, 11, {9, 9, 9, 1, 2, 3, 4, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Padded(c.pad, {1, 2, 3, 4}, c.n), c.expected) << c.mode << " to " << c.n;
  }
  EXPECT_EQ(Padded(reflect, {1, 2, 3}, 7), (std::vector<float>{3, 2, 1, 2, 3, 2, 1}));
  // Pads longer than the signal keep mirroring the signal.
  EXPECT_EQ(Padded(reflect, {1, 2}, 6), (std::vector<float>{1, 2, 1, 2, 1, 2}));
}

TEST(PadTest, OneSampleFillsEverythingAndEmptyRunsWriteNothing) {
  for (const PadFn& pad : {PadFn(kivo::ReflectPad), PadFn(kivo::SymmetricPad), PadFn(kivo::EdgePad)}) {
    for (int n : {1, 2, 3, 4, 9}) {
      EXPECT_EQ(Padded(pad, {5}, n), std::vector<float>(n, 5.0f)) << n;
    }
    EXPECT_EQ(Padded(pad, {}, 3), std::vector<float>(3, -99.0f));
    std::vector<float> none;
    pad(none.data(), none.data(), 2, 0);  // n <= 0: nothing at all
    EXPECT_EQ(Padded(pad, {1, 2, 3}, 2), std::vector<float>(2, -99.0f));  // longer than n
  }
}

TEST(ArrayHelpersTest, CropsChunksTransposesAndSplits) {
  const int32_t src[6] = {1, 2, 3, 4, 5, 6};
  int32_t crop[3];
  kivo::CenterCropInt(src, crop, 6, 3);
  EXPECT_EQ(std::vector<int32_t>(crop, crop + 3), (std::vector<int32_t>{2, 3, 4}));
  const float chunk[3] = {1, 2, 3};
  float repeated[8];
  kivo::ChunkApply(chunk, repeated, 3, 8);
  EXPECT_EQ(std::vector<float>(repeated, repeated + 8), (std::vector<float>{1, 2, 3, 1, 2, 3, 1, 2}));
  const float m[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3
  float t[6];
  kivo::Transpose(m, t, 2, 3);
  EXPECT_EQ(std::vector<float>(t, t + 6), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  const std::complex<float> pairs[2] = {{1, -1}, {2, -2}};
  float split[4];
  kivo::SplitComplex(pairs, split, 4);
  EXPECT_EQ(std::vector<float>(split, split + 4), (std::vector<float>{1, 2, -1, -2}));
  const float interleaved[4] = {1, -1, 2, -2};
  kivo::SplitComplex(interleaved, split, 4);
  EXPECT_EQ(std::vector<float>(split, split + 4), (std::vector<float>{1, 2, -1, -2}));
}

TEST(StatisticsTest, PercentileArgsRoundingAndMetrics) {
  struct Case {
    float p, expected;
  };
  for (const Case& c : {Case{50, 2.5f}, Case{0, 1}, Case{100, 4}, Case{25, 1.75f}}) {
    float v[4] = {3, 1, 2, 4};
    EXPECT_FLOAT_EQ(kivo::Percentile(v, 4, c.p), c.expected) << c.p;
    EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{1, 2, 3, 4}));
  }
  const float v[5] = {2, 7, -1, 7, -1};
  EXPECT_EQ(kivo::ArgMax(v, 5), 1u);
  EXPECT_EQ(kivo::ArgMin(v, 5), 2u);
  EXPECT_EQ(kivo::ArgMax(v, 0), 0u);
  const std::vector<int32_t> down = kivo::ArgSort(v, 5, true), up = kivo::ArgSort(v, 5, false);
  EXPECT_EQ(down[2], 0);
  EXPECT_EQ(up[2], 0);
  for (int i = 0; i + 1 < 5; ++i) {
    EXPECT_GE(v[down[i]], v[down[i + 1]]);
    EXPECT_LE(v[up[i]], v[up[i + 1]]);
  }
  EXPECT_FLOAT_EQ(kivo::RoundTo(0.125f, 2), 0.12f);  // ties to even
  EXPECT_FLOAT_EQ(kivo::RoundTo(1.2345f, 3), 1.234f);
  EXPECT_FLOAT_EQ(kivo::RoundTo(-1.26f, 1), -1.3f);
  EXPECT_FLOAT_EQ(kivo::RmsOf(v, 1), 2.0f);
  EXPECT_FLOAT_EQ(kivo::MeanOf(v, 5), 2.8f);
  EXPECT_EQ(kivo::MeanOf(v, 0), 0.0f);

  const float a[3] = {1.1f, 2.0f, 5.0f}, b[3] = {1.0f, 0.0f, 4.0f};
  EXPECT_NEAR(kivo::MeanRelativeError(a, b, 3), (0.1f / 1.0f + 1.0f / 4.0f) / 3, 1e-6);
  float max_diff = 0;
  EXPECT_NEAR(kivo::MeanAbsDiff(a, b, 3, &max_diff), (0.1f + 2.0f + 1.0f) / 3, 1e-6);
  EXPECT_FLOAT_EQ(max_diff, 2.0f);
  const uint8_t ua[2] = {0, 255}, ub[2] = {255, 250};
  EXPECT_FLOAT_EQ(kivo::MeanAbsDiff(ua, ub, 2, &max_diff), 130.0f);
  EXPECT_FLOAT_EQ(max_diff, 255.0f);
  const int32_t ia[2] = {INT32_MIN, 0}, ib[2] = {INT32_MAX, 3};
  int32_t imax = 0;
  EXPECT_FLOAT_EQ(kivo::MeanAbsDiff(ia, ib, 2, &imax), (4294967295.0f + 3.0f) / 2);
  EXPECT_EQ(imax, INT32_MAX);  // the true difference does not fit 32 bits
  testing::internal::CaptureStderr();
  EXPECT_NEAR(kivo::MeanAbsDiffLogged(a, b, 3), (0.1f + 2.0f + 1.0f) / 3, 1e-6);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find(": 1 2 0"), std::string::npos) << logged;
  EXPECT_NE(logged.find(": 2 5 4"), std::string::npos) << logged;

  const float freqs[3] = {27.5f, 55.0f, 440.0f};
  float octaves[3];
  kivo::Log2Quantise(freqs, octaves, 3, 440.0f);
  EXPECT_EQ(std::vector<float>(octaves, octaves + 3), (std::vector<float>{0, 1, 4}));
  std::ostringstream printed;
  const float grid[6] = {1, 2, 3, 4, 5, 6};
  kivo::PrintMatrix(printed, grid, 2, 3, 1, 2);
  EXPECT_EQ(printed.str(), "1 3 \n4 6 \n");
}

TEST(LogAddTest, FloatAndDoubleForms) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float a, b, expected;
  };
  for (const Case& c : {Case{-inf, 3.5f, 3.5f}, Case{3.5f, -inf, 3.5f}, Case{2.0f, 2.0f, 2.0f + std::log(2.0f)},
                        Case{-1000.0f, 0.0f, 0.0f}, Case{0.0f, -20.0f, 0.0f}, Case{-inf, -inf, -inf}}) {
    EXPECT_EQ(kivo::LogAdd(c.a, c.b), c.expected) << c.a << " " << c.b;
  }
  EXPECT_EQ(kivo::LogAdd(-1000.0, 0.0), 0.0);
  EXPECT_NEAR(kivo::LogAdd(0.0, -20.0), std::log1p(std::exp(-20.0)), 1e-20);  // within the double cut-off
  EXPECT_DOUBLE_EQ(kivo::LogAdd(1.0, 1.0), 1.0 + std::log(2.0));
  EXPECT_NEAR(kivo::LogAdd(std::log(3.0f), std::log(5.0f)), std::log(8.0f), 1e-6);
}

TEST(FilterTest, EmphasisRoundTripAndBoxResampling) {
  const std::vector<float> x = {1, 0.5f, -0.25f, 2};
  std::vector<float> y = x;
  kivo::PreEmphasis(y, 0.97f);
  EXPECT_FLOAT_EQ(y[0], 1.0f);
  EXPECT_FLOAT_EQ(y[1], 0.5f - 0.97f);
  kivo::DeEmphasis(y, 0.97f);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], x[i], 1e-6);

  std::vector<float> ramp(12);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  std::vector<float> out;
  ASSERT_EQ(kivo::ResampleByAverage(ramp, out, 48000, 16000), 4u);
  EXPECT_EQ(out, (std::vector<float>{1, 4, 7, 10}));  // means of each three
  ASSERT_EQ(kivo::ResampleByAverage(ramp, out, 16000, 16000), 12u);
  EXPECT_EQ(out, ramp);
  ASSERT_EQ(kivo::ResampleByAverage(ramp, out, 44100, 16000), 4u);
  // The box of output 0 runs over 2.75625 inputs: 0 + 1 + 0.75625 * 2.
  EXPECT_NEAR(out[0], (1.0 + 0.75625 * 2) / 2.75625, 1e-5);
  EXPECT_EQ(kivo::ResampleByAverage(ramp, out, 8000, 16000), 0u);  // rate increase refused
  EXPECT_TRUE(out.empty());
}

// --- Levels.

std::unique_ptr<float[]> Rms(const std::vector<float>& x, int frame, int hop, bool centre, int pad,
                             int* frames) {
  float* out = nullptr;
  kivo::ComputeFrameRms(x.data(), static_cast<int>(x.size()), &out, frames, frame, hop, centre, pad);
  return std::unique_ptr<float[]>(out);
}

TEST(FrameRmsTest, FrameCountsAndValues) {
  struct Case {
    int count, frame, hop;
    bool centre;
    int pad, frames;
  };
  const Case cases[] = {{10, 4, 2, false, 0, 4}, {10, 4, 0, false, 0, 0}, {3, 4, 1, false, 0, 0},
                        {10, 4, 2, true, 0, 6},  {10, 4, 2, true, 1, 6},  {10, 4, 2, true, 2, 0},
                        {0, 4, 2, true, 1, 1}};
  for (const Case& c : cases) {
    int frames = -1;
    auto out = Rms(std::vector<float>(c.count, 0.5f), c.frame, c.hop, c.centre, c.pad, &frames);
    EXPECT_EQ(frames, c.frames) << c.count << " " << c.hop << " " << c.pad;
    EXPECT_EQ(out == nullptr, c.frames == 0);
  }
  int frames = 0;
  auto out = Rms({3, 4, 0, 0}, 2, 2, false, 0, &frames);
  ASSERT_EQ(frames, 2);
  EXPECT_FLOAT_EQ(out[0], std::sqrt(12.5f));
  EXPECT_EQ(out[1], 0.0f);
}

bool SoxAvailable() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

std::string OutputOf(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
  }
  return text;
}

TEST(FrameRmsTest, SineLevelMatchesSoxStat) {
  if (!SoxAvailable()) GTEST_SKIP() << "sox is not installed";
  const std::string path = kivo_test::ScratchFile("sine.wav");
  ASSERT_EQ(std::system(("sox -n -r 16000 -b 16 -c 1 '" + path +
                         "' synth 1 sine 1000 vol 0.5 2>/dev/null").c_str()), 0);
  const std::string stat = OutputOf("sox '" + path + "' -n stat 2>&1");
  const size_t at = stat.find("RMS     amplitude:");
  ASSERT_NE(at, std::string::npos) << stat;
  const double sox_rms = std::atof(stat.c_str() + at + 18);
  const kivo_test::WavSamples wav = kivo_test::ReadPcm16Wav(path);
  ASSERT_TRUE(wav.readable);
  int frames = 0;
  auto rms = Rms(wav.samples, 2048, 512, false, 0, &frames);
  ASSERT_GT(frames, 20);
  for (int j = 0; j < frames; ++j) {
    EXPECT_NEAR(rms[j], 0.3536, 1e-4) << j;
    EXPECT_NEAR(rms[j], sox_rms, 1e-4) << j;
  }
}

TEST(PowerToDbTest, ReferenceFloorAndTopDb) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float in[6] = {1.0f, 0.1f, 1e-3f, 0.0f, nan, 1e-12f};
  float out[6];
  kivo::PowerToDb(in, out, 2, 3, -1.0f, -1.0f);  // relative to the loudest, no floor
  const float expected[6] = {0, -10, -30, -100, -100, -100};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], expected[i], 1e-4) << i;
  kivo::PowerToDb(in, out, 2, 3, -1.0f, 0.1f);  // a fixed reference
  EXPECT_NEAR(out[0], 10.0f, 1e-4);
  EXPECT_NEAR(out[1], 0.0f, 1e-4);
  float same[6];
  std::copy(in, in + 6, same);
  kivo::PowerToDb(same, same, 6, 1, 25.0f, -1.0f);  // in place, floored 25 dB under the top
  const float floored[6] = {0, -10, -25, -25, -25, -25};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(same[i], floored[i], 1e-4) << i;
  // A reference of 0 counts as the 1e-10 floor.
  kivo::PowerToDb(in, out, 1, 1, -1.0f, 0.0f);
  EXPECT_NEAR(out[0], 100.0f, 1e-3);
}

// --- Trimming.

struct Trimmed {
  std::vector<float> samples;
  bool null = true;
};

Trimmed Trim(const std::vector<float>& x, bool mono, float top_db) {
  float* out = nullptr;
  int count = -1;
  kivo::TrimSilence(x.data(), static_cast<int>(x.size()), &out, &count, mono, 2048, 512, top_db);
  Trimmed t;
  t.null = out == nullptr;
  if (out) t.samples.assign(out, out + count);
  delete[] out;
  EXPECT_EQ(t.null, count == 0);
  return t;
}

// 1 s of a 440 Hz tone at 16 kHz between stretches of silence.
std::vector<float> ToneBetweenSilence(int before, int after) {
  std::vector<float> x(before + 16000 + after, 0.0f);
  for (int i = 0; i < 16000; ++i) x[before + i] = 0.5f * std::sin(2 * M_PI * 440 * i / 16000.0);
  return x;
}

TEST(TrimSilenceTest, KeepsTheRangeOfSoundFramedAtItsSizes) {
  const std::vector<float> x = ToneBetweenSilence(10000, 12000);
  const Trimmed t = Trim(x, true, 60);
  ASSERT_FALSE(t.null);
  // The frame centred 1024 samples before the tone already hears it.
  const int start = static_cast<int>(std::floor((10000 - 1024) / 512.0) + 1) * 512;
  EXPECT_NEAR(t.samples.size(), 16000 + 2 * (10000 - start), 1024);
  EXPECT_EQ(t.samples[10000 - start], x[10000]);
  EXPECT_LE(10000 - start, 1024);
  // Stereo: judged on the mean of each pair, kept in pairs from a left
  // sample (the right channel here is the left one negated and halved).
  std::vector<float> stereo(2 * x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    stereo[2 * i] = 2.0f * x[i];
    stereo[2 * i + 1] = -x[i];
  }
  const Trimmed s = Trim(stereo, false, 60);
  ASSERT_EQ(s.samples.size(), 2 * t.samples.size());
  for (size_t i = 0; i < t.samples.size(); ++i) {
    ASSERT_EQ(s.samples[2 * i], 2.0f * t.samples[i]);
    ASSERT_EQ(s.samples[2 * i + 1], -t.samples[i]);
  }
}

TEST(TrimSilenceTest, EdgeCases) {
  EXPECT_EQ(Trim(std::vector<float>(5000, 0.0f), true, 60).samples.size(), 5000u);  // all at 0 dB
  EXPECT_TRUE(Trim(ToneBetweenSilence(100, 100), true, 0).null);
  EXPECT_TRUE(Trim(ToneBetweenSilence(100, 100), true, -5).null);
  EXPECT_TRUE(Trim({}, true, 60).null);
  EXPECT_EQ(Trim(std::vector<float>(7, 0.25f), false, 60).samples.size(), 6u);
}

TEST(TrimSilenceTest, SpeechRangeMatchesSoxSilence) {
  if (!kivo_test::EspeakAvailable() || !SoxAvailable()) {
    GTEST_SKIP() << "espeak-ng or sox is not installed";
  }
  const kivo_test::SpokenWav spoken =
      kivo_test::Speak("The quick brown fox jumps over the lazy dog. Engines trim silence.");
  ASSERT_EQ(spoken.status, 0);
  // 16 kHz unsigned 8-bit mono with silence around the voice, read back
  // through a 16-bit copy (the reader takes 16-bit files).
  const std::string u8 = kivo_test::ScratchFile("speech16k_u8_mono.wav");
  const std::string pcm = kivo_test::ScratchFile("speech16k.wav");
  const std::string front = kivo_test::ScratchFile("front.wav");
  const std::string both = kivo_test::ScratchFile("both.wav");
  const auto sox = [](const std::string& args) {
    return std::system(("sox " + args + " 2>/dev/null").c_str());
  };
  ASSERT_EQ(sox("-D '" + spoken.path + "' -r 16000 -b 8 -e unsigned-integer -c 1 '" + u8 +
                "' pad 0.6 0.9"), 0);
  ASSERT_EQ(sox("'" + u8 + "' -b 16 -e signed-integer '" + pcm + "'"), 0);
  ASSERT_EQ(sox("'" + u8 + "' -b 16 '" + front + "' silence 1 0.1 1%"), 0);
  ASSERT_EQ(sox("'" + u8 + "' -b 16 '" + both +
                "' silence 1 0.1 1% reverse silence 1 0.1 1% reverse"), 0);
  const kivo_test::WavSamples x = kivo_test::ReadPcm16Wav(pcm);
  const kivo_test::WavSamples f = kivo_test::ReadPcm16Wav(front);
  const kivo_test::WavSamples b = kivo_test::ReadPcm16Wav(both);
  ASSERT_TRUE(x.readable && f.readable && b.readable);
  const int sox_start = static_cast<int>(x.samples.size() - f.samples.size());
  const int sox_end = sox_start + static_cast<int>(b.samples.size());

  float* out = nullptr;
  int count = 0;
  kivo::TrimSilence(x.samples.data(), static_cast<int>(x.samples.size()), &out, &count, true, 2048,
                    512, 60);
  ASSERT_NE(out, nullptr);
  // Where the kept run starts: the copy is taken from the input unchanged.
  int start = -1;
  for (int s = 0; s + count <= static_cast<int>(x.samples.size()) && start < 0; s += 512) {
    if (std::equal(out, out + count, x.samples.begin() + s)) start = s;
  }
  delete[] out;
  ASSERT_GE(start, 0);
  EXPECT_NEAR(start, sox_start, 2048) << "sox keeps " << sox_start << " .. " << sox_end;
  EXPECT_NEAR(start + count, sox_end, 2048) << "sox keeps " << sox_start << " .. " << sox_end;
}

}  // namespace
