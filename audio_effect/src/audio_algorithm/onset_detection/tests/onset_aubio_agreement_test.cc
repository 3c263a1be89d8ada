// The onset extractor against aubio's onset detector (its default method and
// settings, a test-only reference) on a generated drum loop and on speech
// made with espeak-ng: the share of aubio's onsets that have one of ours
// within 50 ms.
#include <aubio/aubio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/onset_detection/onset_detector_x.h"
#include "audio_effect/src/audio_algorithm/onset_detection/tests/onset_test_signals.h"
#include "common_util/testing/espeak_speech.h"

namespace {

constexpr double kTolerance = 0.05;

std::vector<double> OursOf(const std::vector<float>& x, int rate) {
  ostrel::OnsetDetectorX detector(rate);
  std::vector<double> times;
  const size_t block = 1024;
  std::vector<float> scratch(block);
  for (size_t i = 0; i < x.size(); i += block) {
    const size_t n = std::min(block, x.size() - i);
    std::copy(x.begin() + i, x.begin() + i + n, scratch.begin());
    float* channels[1] = {scratch.data()};
    std::vector<ostrel::Bus> buses;
    buses.emplace_back("master", channels, 1, static_cast<int>(n));
    detector.process(buses);
    const ostrel::FeatureMap features = detector.getFrameFeatures();
    const auto found = features.find(15);
    if (found == features.end()) continue;
    for (const ostrel::Feature& f : found->second) times.push_back(f.time);
  }
  return times;
}

std::vector<double> AubioOf(const std::vector<float>& x, int rate) {
  const uint_t window = rate > 32000 ? 1024 : 512;
  const uint_t hop = window / 2;
  aubio_onset_t* onset = new_aubio_onset("default", window, hop, rate);
  fvec_t* in = new_fvec(hop);
  fvec_t* out = new_fvec(1);
  std::vector<double> times;
  for (size_t i = 0; i + hop <= x.size(); i += hop) {
    for (uint_t k = 0; k < hop; ++k) in->data[k] = x[i + k];
    aubio_onset_do(onset, in, out);
    if (out->data[0] != 0) times.push_back(aubio_onset_get_last_s(onset));
  }
  del_fvec(out);
  del_fvec(in);
  del_aubio_onset(onset);
  return times;
}

double MatchedShare(const std::vector<double>& reference, const std::vector<double>& ours) {
  if (reference.empty()) return 1.0;
  size_t matched = 0;
  for (double r : reference) {
    for (double o : ours) {
      if (std::abs(o - r) <= kTolerance) {
        ++matched;
        break;
      }
    }
  }
  return static_cast<double>(matched) / static_cast<double>(reference.size());
}

TEST(OnsetAubioAgreementTest, DrumLoop) {
  for (int rate : {44100, 16000}) {
    const onset_test::Signal loop = onset_test::DrumLoop(rate);
    const std::vector<double> reference = AubioOf(loop.samples, rate);
    const double share = MatchedShare(reference, OursOf(loop.samples, rate));
    RecordProperty("drum_loop_" + std::to_string(rate), std::to_string(share));
    std::printf("drum loop at %d Hz: %.0f%% of aubio's %zu onsets matched\n", rate, 100 * share,
                reference.size());
    EXPECT_GE(share, 0.9) << rate << " Hz: " << reference.size() << " aubio onsets";
  }
  aubio_cleanup();
}

// Speech onsets are a matter of method: aubio's adaptive peak picker marks
// many weak syllable starts that the fixed threshold, five-frame smoothing
// and 0.1 s spacing here merge or leave out. What is checked is that the
// onsets found fall where aubio finds them, and that a fair share of
// aubio's are found.
TEST(OnsetAubioAgreementTest, EspeakSpeech) {
  if (!kivo_test::EspeakAvailable()) {
    GTEST_SKIP() << "espeak-ng is not installed";
  }
  const kivo_test::SpokenWav spoken = kivo_test::Speak(
      "The quick brown fox jumps over the lazy dog. Every morning she walks to the market "
      "to buy fresh bread.");
  ASSERT_EQ(spoken.status, 0);
  ASSERT_TRUE(spoken.readable);
  const int rate = spoken.rate;
  const std::vector<float>& speech = spoken.samples;
  ASSERT_GT(speech.size(), static_cast<size_t>(rate));

  const std::vector<double> reference = AubioOf(speech, rate);
  const std::vector<double> ours = OursOf(speech, rate);
  const double recall = MatchedShare(reference, ours);
  const double precision = MatchedShare(ours, reference);
  RecordProperty("speech_matched_of_aubio", std::to_string(recall));
  RecordProperty("speech_ours_matched", std::to_string(precision));
  std::printf("speech: aubio %zu onsets, ours %zu; %.0f%% of aubio's matched, %.0f%% of ours\n",
              reference.size(), ours.size(), 100 * recall, 100 * precision);
  EXPECT_GE(recall, 0.3);
  EXPECT_GE(precision, 0.8);
  aubio_cleanup();
}

}  // namespace
