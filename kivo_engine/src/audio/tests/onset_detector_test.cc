// kivo::OnsetDetector (apart from the effect layer's onset extractor):
// MovingMax against a naive window maximum, its refusals and its failed
// allocation; PeakPick's rules; the version 0 settings; the no-result
// answers; and onsets on real audio: a sox noise-burst train against
// aubioonset, a click train found exactly.
#include "kivo_engine/src/audio/onset_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/tests/feature_test_audio.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

// The maximum of x over the window values ending at j + shift, clipped.
std::vector<float> NaiveMovingMax(const std::vector<float>& x, int window, bool centred) {
  const int n = static_cast<int>(x.size());
  const int shift = centred ? window / 2 - 1 : 0;
  std::vector<float> out(x.size());
  for (int j = 0; j < n; ++j) {
    const int lo = std::max(0, j + shift - window + 1), hi = std::min(n - 1, j + shift);
    out[j] = *std::max_element(x.begin() + lo, x.begin() + hi + 1);
  }
  return out;
}

TEST(MovingMaxTest, EqualsTheNaiveWindowMaximum) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(0, 6);  // few levels: many ties
  for (int window = 2; window <= 17; ++window) {
    for (int n = 1; n <= 40; ++n) {
      std::vector<float> x(static_cast<size_t>(n));
      for (float& v : x) v = 0.25f * static_cast<float>(level(rng)) - 0.5f;
      for (bool centred : {true, false}) {
        std::vector<float> out(x.size(), -99.0f);
        ASSERT_TRUE(MovingMax(x, out, window, centred));
        ASSERT_EQ(out, NaiveMovingMax(x, window, centred))
            << "window " << window << ", length " << n << (centred ? ", centred" : "");
      }
    }
  }
}

TEST(MovingMaxTest, RefusesWhatItCannotRunAndThrowsWhenMemoryFails) {
  const std::vector<float> x = {1, 3, 2, 5};
  std::vector<float> out(4, -1.0f);
  for (int window : {1, 0, -4}) {
    EXPECT_FALSE(MovingMax(x, out, window, true)) << window;
    EXPECT_EQ(out, std::vector<float>(4, -1.0f));
  }
  std::vector<float> shorter(3);
  EXPECT_FALSE(MovingMax(x, shorter, 2, true));
  EXPECT_FALSE(MovingMax({}, {}, 2, true));
  // A failed allocation is an exception for the caller, never an exit.
  EXPECT_THROW(MovingMax(x, out, 9, true, std::pmr::null_memory_resource()), std::bad_alloc);
  // A window far beyond the signal needs no more than the signal.
  EXPECT_TRUE(MovingMax(x, out, std::numeric_limits<int>::max(), true));
}

TEST(PeakPickTest, PicksLocalMaximaAboveTheAverageOutsideTheWait) {
  struct Case {
    const char* name;
    std::vector<float> x;
    PeakPickSettings settings;
    std::vector<int> onsets;
  };
  const std::vector<Case> cases = {
      {"two peaks", {0, 0, 1, 0, 0, 0, 0.8f, 0, 0, 0}, {1, 1, 2, 2, 0.1f, 1}, {2, 6}},
      {"below delta over the average",
       {0, 0, 0.2f, 0, 0, 0, 0.8f, 0, 0, 0},
       {1, 1, 2, 2, 0.3f, 1},
       {6}},
      {"equal maxima closer than wait + 1",
       {0, 1, 0, 1, 0, 0, 0, 1, 0, 0},
       {1, 1, 1, 1, 0.1f, 2},
       {1, 7}},
      {"equal maxima wait + 1 apart",
       {0, 1, 0, 0, 1, 0, 0, 0, 0, 0},
       {1, 1, 1, 1, 0.1f, 2},
       {1, 4}},
      // A centred maximum of six frames: 3 back, 2 ahead.
      {"a larger value 2 ahead",
       {0, 0, 0.9f, 0, 1, 0, 0, 0, 0, 0, 0, 0},
       {3, 3, 3, 5, 0.1f, 0},
       {4}},
      {"a larger value 3 back",
       {0, 0, 1, 0, 0, 0.9f, 0, 0, 0, 0, 0, 0},
       {3, 3, 3, 5, 0.1f, 0},
       {2}},
      {"a larger value 4 back",
       {0, 0, 1, 0, 0, 0, 0.9f, 0, 0, 0, 0, 0},
       {3, 3, 3, 5, 0.1f, 0},
       {2, 6}},
  };
  for (const Case& c : cases) {
    std::vector<int> onsets = {99};
    EXPECT_EQ(PeakPick(c.x, c.settings, &onsets), kOnsetOk) << c.name;
    EXPECT_EQ(onsets, c.onsets) << c.name;
  }
  const std::vector<float> x = {0, 1, 0, 0};
  std::vector<int> onsets = {5};
  EXPECT_EQ(PeakPick(x, {0, 1, 1, 1, 0.1f, 0}, &onsets), kOnsetBadSettings);  // window of 1
  EXPECT_TRUE(onsets.empty());
  EXPECT_EQ(PeakPick(x, {1, 1, 1, 0, 0.1f, 0}, &onsets), kOnsetBadSettings);  // no average
  EXPECT_EQ(PeakPick(x, {1, 1, 1, 1, 0.1f, 0}, &onsets, std::pmr::null_memory_resource()),
            kOnsetOutOfMemory);
  EXPECT_TRUE(onsets.empty());
}

MelConfig PatternMel(float fmax) {
  return MelConfig(128, 1e-10f, static_cast<float>(10.0 / std::log(10.0)), 1.0f, 0.0, 0.0f, fmax,
                   true, 0, true, true, false, true);
}

std::unique_ptr<OnsetDetector> Detector(
    int version, int rate, int onset_num, int wait, bool durations = false,
    std::pmr::memory_resource* memory = std::pmr::get_default_resource()) {
  return std::make_unique<OnsetDetector>(version, rate, onset_num, wait, durations, 80, 2048, 512,
                                         0, 1, 1, PatternMel(rate / 2.0f), memory);
}

std::vector<float> Times(const OnsetDetector& d) {
  const MatrixFloat out = d.GetOutput();
  std::vector<float> t;
  for (int64_t i = 0; i < out.NumCols(); ++i) t.push_back(out.At(0, i));
  return t;
}

TEST(KivoOnsetDetectorTest, VersionSettings) {
  struct Case {
    int rate;
    PeakPickSettings expected;
  };
  for (const Case& c : {Case{22050, {1, 1, 4, 5, 0.07f, 1}}, Case{44100, {2, 1, 8, 9, 0.07f, 2}},
                        Case{16000, {0, 1, 3, 4, 0.07f, 0}}}) {
    EXPECT_EQ(Detector(0, c.rate, 0, 0)->VersionZeroSettings(), c.expected) << c.rate;
  }
  for (int version : {1, 3}) {
    const auto d = Detector(version, 22050, 10, 8);
    EXPECT_EQ(d->threshold_steps(), 50);
    EXPECT_EQ(d->first_threshold(), 0.5f);
    EXPECT_EQ(d->last_threshold(), 0.001f);
  }
  const auto two = Detector(2, 22050, 10, 8);
  EXPECT_EQ(two->threshold_steps(), 30);
  EXPECT_EQ(two->first_threshold(), 0.35f);
  EXPECT_EQ(OnsetDetector::SteppedSettings(8, 0.2f), (PeakPickSettings{3, 3, 3, 5, 0.2f, 8}));
}

// Unit clicks every `period` samples from `first`, n samples.
std::vector<float> Clicks(int n, int first, int period) {
  std::vector<float> x(static_cast<size_t>(n), 0.0f);
  for (int i = first; i < n; i += period) x[static_cast<size_t>(i)] = 0.9f;
  return x;
}

TEST(KivoOnsetDetectorTest, AnswersWithoutOnsets) {
  struct Case {
    const char* name;
    int version, rate, onset_num, wait, samples;
    int status;
    const char* level;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"silence", 1, 22050, 10, 8, 22050, kOnsetNoOnset, "WARNING", "no onset found!\n"},
      {"under three frames", 0, 22050, 0, 0, 600, kOnsetNoOnset, "WARNING", "no onset found!\n"},
      {"version 1 without wait", 1, 22050, 10, 0, 44100, kOnsetBadSettings, "ERROR",
       "For onset detector version 1, you need to set parameters like wait(>0) and "
       "onset_num(>0).\n"},
      {"version 2 without onset_num", 2, 22050, 0, 8, 44100, kOnsetBadSettings, "ERROR",
       "For onset detector version 1, you need to set parameters like wait(>0) and "
       "onset_num(>0).\n"},
      {"five frames", 1, 22050, 10, 8, 4 * 512, kOnsetShortAudio, "WARNING", "no enough audio!\n"},
      {"version 0 under ten frames", 0, 22050, 0, 0, 7 * 512, kOnsetShortAudio, "WARNING",
       "no enough audio!\n"},
      {"version 0 window of one frame", 0, 16000, 0, 0, 44100, kOnsetBadSettings, "ERROR",
       "onset detector: a moving maximum of 1 frames cannot be run (16000 Hz, hop 512).\n"},
  };
  for (const Case& c : cases) {
    const auto d = Detector(c.version, c.rate, c.onset_num, c.wait, true);
    const std::vector<float> x = c.status == kOnsetNoOnset && c.samples > 1000
                                     ? std::vector<float>(static_cast<size_t>(c.samples), 0.0f)
                                     : Clicks(c.samples, 1800, 5000);
    kivo_test::LogCapture capture;
    d->Process(x.data(), static_cast<int>(x.size()));
    EXPECT_EQ(d->status(), c.status) << c.name;
    const auto records = capture.Take();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].level, c.level) << c.name;
    EXPECT_EQ(records[0].body, c.message) << c.name;
    EXPECT_EQ(d->GetOutput().NumRows(), 0) << c.name;
    EXPECT_EQ(d->GetOutput().NumCols(), 0) << c.name;
    EXPECT_TRUE(d->GetStrengths().empty()) << c.name;
    EXPECT_TRUE(d->GetDurations().empty()) << c.name;
  }
  // A failed allocation in the peak picking is a status and no result.
  const auto d = Detector(1, 22050, 3, 8, false, std::pmr::null_memory_resource());
  const std::vector<float> x = Clicks(44100, 1000, 11025);
  kivo_test::LogCapture capture;
  d->Process(x.data(), static_cast<int>(x.size()));
  EXPECT_EQ(d->status(), kOnsetOutOfMemory);
  EXPECT_EQ(capture.Bodies(),
            std::vector<std::string>{"onset detector: peak picking failed (out of memory).\n"});
  EXPECT_EQ(d->GetOutput().NumCols(), 0);
}

TEST(KivoOnsetDetectorTest, ClickTrainGivesExactlyItsClicks) {
  constexpr int kRate = 44100, kHop = 512;
  // 2 Hz for 6 s, starting 0.25 s in.
  const std::vector<float> x = Clicks(6 * kRate, kRate / 4, kRate / 2);
  // Where each version puts a click, wherever it falls between frames:
  // version 0 at the frame after the largest rise (0 to 1 hop after the
  // click), the others two frames earlier, at the first frame whose window
  // reaches the click (1 to 2 hops before it).
  const double hop = double{kHop} / kRate;
  const double offset[] = {0.5 * hop, -1.5 * hop};
  for (int version : {0, 1}) {
    const auto d = Detector(version, kRate, 12, static_cast<int>(0.2f * kRate / kHop), true);
    d->Process(x.data(), static_cast<int>(x.size()));
    ASSERT_EQ(d->status(), kOnsetOk) << version;
    const std::vector<float> times = Times(*d);
    ASSERT_EQ(times.size(), 12u) << version;
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_NEAR(times[i], 0.25 + 0.5 * i + offset[version], hop) << version << " click " << i;
    }
    EXPECT_EQ(d->GetDurations().size(), 12u);
    if (version == 0) {
      EXPECT_EQ(d->GetStrengths().size(), static_cast<size_t>(x.size() / kHop + 1));
    } else {
      EXPECT_EQ(d->GetStrengths().size(), 12u);
    }
  }
}

TEST(KivoOnsetDetectorTest, ThresholdStepsUntilMoreThanOnsetNum) {
  constexpr int kRate = 22050;
  // Eight clicks 22 hops apart, all at the same place between two frames,
  // each 6 dB below the one before (the quietest still well above the 80 dB
  // floor): the lower the threshold falls, the more of the quieter clicks
  // are onsets.
  constexpr int kFirst = 10 * 512 + 256, kApart = 22 * 512;
  std::vector<float> x(static_cast<size_t>(5 * kRate), 0.0f);
  for (int i = 0; i < 8; ++i) {
    x[static_cast<size_t>(kFirst + i * kApart)] = 0.9f * std::pow(10.0f, -0.3f * i);
  }
  auto count = [&](int onset_num) {
    const auto d = Detector(1, kRate, onset_num, 8);
    d->Process(x.data(), static_cast<int>(x.size()));
    EXPECT_EQ(d->status(), kOnsetOk);
    const std::vector<float> times = Times(*d);
    // Always the loudest clicks, in order.
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_NEAR(times[i], static_cast<double>(kFirst + i * kApart) / kRate, 2.0 * 512 / kRate)
          << onset_num << " click " << i;
    }
    return static_cast<int>(times.size());
  };
  int previous = 0;
  for (int onset_num : {1, 3, 5}) {
    const int found = count(onset_num);
    EXPECT_GT(found, onset_num);
    EXPECT_GE(found, previous);
    previous = found;
  }
  EXPECT_GT(previous, count(1));
  EXPECT_EQ(count(20), 8);      // every step ran: the last one's onsets stand
  EXPECT_EQ(count(100000), 0);  // fewer frames than onset_num: no step runs
}

TEST(KivoOnsetDetectorTest, Durations) {
  constexpr int kRate = 22050, kHop = 512;
  // A click every second and one 3 frames before the end: each click's
  // strength falls below 0.16 within a few frames; the last one is too
  // close to the end to measure.
  std::vector<float> x = Clicks(4 * kRate, kRate / 2, kRate);
  x[x.size() - 3 * kHop] = 0.9f;
  const auto d = Detector(1, kRate, 3, 8, true);
  d->Process(x.data(), static_cast<int>(x.size()));
  ASSERT_EQ(d->status(), kOnsetOk);
  const std::vector<float> durations = d->GetDurations();
  ASSERT_EQ(durations.size(), Times(*d).size());
  ASSERT_EQ(durations.size(), 5u);
  for (size_t i = 0; i + 1 < durations.size(); ++i) {
    const double frames = durations[i] * kRate / kHop;
    EXPECT_NEAR(frames, std::round(frames), 1e-4) << i;
    EXPECT_GE(frames, 1.0 - 1e-4);
    EXPECT_LE(frames, 10.0 + 1e-4);
  }
  EXPECT_EQ(durations.back(), 0.00022f);
}

// Onset times that aubioonset finds with the spectral-flux function.
std::vector<double> AubioOnsets(const std::string& wav, int hop) {
  const std::string command = "aubioonset -i '" + wav + "' -O specflux -H " + std::to_string(hop) +
                              " -B " + std::to_string(2 * hop) + " 2>/dev/null";
  std::vector<double> times;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return times;
  double t = 0.0;
  while (std::fscanf(pipe, "%lf", &t) == 1) times.push_back(t);
  pclose(pipe);
  return times;
}

// The share of `a` with a time of `b` within `tolerance` seconds.
double Matched(const std::vector<double>& a, const std::vector<double>& b, double tolerance) {
  if (a.empty()) return 0.0;
  size_t hits = 0;
  for (double t : a) {
    if (std::any_of(b.begin(), b.end(), [&](double u) { return std::fabs(t - u) <= tolerance; })) {
      ++hits;
    }
  }
  return static_cast<double>(hits) / static_cast<double>(a.size());
}

TEST(KivoOnsetDetectorTest, NoiseBurstsMatchAubio) {
  if (std::system("command -v aubioonset >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "aubioonset is not installed";
  }
  std::string why;
  constexpr int kBursts = 20, kRate = 44100, kHop = 512;
  const std::vector<float> x = kivo_test::NoiseBursts44k(kBursts, &why);
  if (x.empty()) GTEST_SKIP() << why;
  const std::vector<double> reference = AubioOnsets(kivo_test::ScratchFile("bursts44k.wav"), kHop);
  ASSERT_GE(reference.size(), kBursts * 9u / 10u);

  const auto d = Detector(1, kRate, kBursts, static_cast<int>(0.2f * kRate / kHop));
  d->Process(x.data(), static_cast<int>(x.size()));
  ASSERT_EQ(d->status(), kOnsetOk);
  std::vector<double> ours;
  for (float t : Times(*d)) ours.push_back(t);
  const double recall = Matched(reference, ours, 0.03);
  const double precision = Matched(ours, reference, 0.03);
  const double f = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0.0;
  std::printf("onsets: %zu ours, %zu aubio; precision %.3f recall %.3f F-measure %.3f\n",
              ours.size(), reference.size(), precision, recall, f);
  EXPECT_GE(recall, 0.9);
  EXPECT_GE(precision, 0.9);
}

}  // namespace
}  // namespace kivo
