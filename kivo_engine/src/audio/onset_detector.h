// Finds note onsets in a whole mono signal: their times in seconds (the
// output's one row), their strengths and, on request, short durations. The
// onset strength is the band-mean rise of a decibel mel spectrogram; peaks
// are picked against a moving maximum, a moving average, a threshold and a
// minimum distance. Version 0 picks with settings derived from the rate and
// hop; every other version lowers the threshold step by step until more than
// onset_num onsets are found.
#pragma once

#include <memory>
#include <memory_resource>
#include <vector>

#include "common_util/span.h"
#include "kivo_engine/src/audio/feature_extractor.h"

namespace kivo {

class MelFeature;

// Why a detection gave no onsets (OnsetDetector::status(), PeakPick).
enum OnsetStatus {
  kOnsetOk = 0,
  kOnsetNoOnset = 1,      // a flat strength
  kOnsetShortAudio = 2,   // too few frames for the windows
  kOnsetBadSettings = 3,  // a window that cannot be run, or version 1+ without wait/onset_num
  kOnsetOutOfMemory = 4,  // scratch memory could not be had
};

// out[j] = the maximum of x over the `window` values ending at j + s,
// clipped to the signal, with s = window / 2 - 1 when centred and 0 when
// not. False (out untouched) for a window below 2, an empty x or an out of
// another size. Windows above 8 keep a ring of candidates (at most
// min(window, x.size()) entries) taken from `memory`: when that fails it
// throws std::bad_alloc.
bool MovingMax(kivocore::span<const float> x, kivocore::span<float> out, int window, bool centred,
               std::pmr::memory_resource* memory = std::pmr::get_default_resource());

struct PeakPickSettings {
  int pre_max = 0;
  int post_max = 0;
  int pre_avg = 0;
  int post_avg = 0;
  float delta = 0.0f;
  int wait = 0;
  bool operator==(const PeakPickSettings& o) const {
    return pre_max == o.pre_max && post_max == o.post_max && pre_avg == o.pre_avg &&
           post_avg == o.post_avg && delta == o.delta && wait == o.wait;
  }
};

// *onsets becomes the frames k, in order, where x[k] is the centred moving
// maximum over pre_max + post_max frames, at least delta above the mean of
// x[k - pre_avg .. k + post_avg - 1] (clipped to the signal) and more than
// `wait` frames after the previous onset. kOnsetBadSettings (a maximum
// window below 2, a negative count, post_avg below 1, an empty x) or
// kOnsetOutOfMemory leave no onsets.
int PeakPick(kivocore::span<const float> x, const PeakPickSettings& settings,
             std::vector<int>* onsets,
             std::pmr::memory_resource* memory = std::pmr::get_default_resource());

class OnsetDetector : public FeatureExtractor {
 public:
  // window_len 0 means fft_len. `memory` serves the peak picking's scratch.
  OnsetDetector(int version, int sample_rate, int onset_num, int wait, bool need_durations,
                int dynamic_range, int fft_len, int frame_shift, int window_len, int pad_type,
                int window_type, const MelConfig& config,
                std::pmr::memory_resource* memory = std::pmr::get_default_resource());
  ~OnsetDetector() override;

  // The output becomes 1 x onsets (times in seconds) and the strengths and
  // durations are replaced; when nothing is found (see status()) the output
  // is 0 x 0 and both are empty, with one WARNING or ERROR line.
  void Process(const float* samples, int num_samples) override;
  int status() const { return status_; }

  // One value per frame (lag zeros when there are fewer frames than the lag).
  void OnsetStrength(const float* samples, int num_samples, std::vector<float>* out);

  std::vector<float> GetStrengths() const { return strengths_; }
  std::vector<float> GetDurations() const { return durations_; }

  // The settings version 0 picks with, from the rate and hop; versions 1
  // and up pick with these maxima and averages, `wait` and each step's
  // threshold.
  PeakPickSettings VersionZeroSettings() const;
  static PeakPickSettings SteppedSettings(int wait, float delta) {
    return {3, 3, 3, 5, delta, wait};
  }
  int threshold_steps() const { return threshold_steps_; }
  float first_threshold() const { return first_threshold_; }
  float last_threshold() const { return last_threshold_; }

 private:
  void Detect(std::vector<float>& strength);
  // The onsets' durations from the normalised strength.
  void Durations(const std::vector<int>& onsets, const std::vector<float>& strength);

  std::unique_ptr<MelFeature> mel_feature_;
  const MelConfig mel_config_;
  const int version_;
  const int onset_num_;
  const int wait_;
  const int dynamic_range_;
  const int threshold_steps_;
  const float first_threshold_;
  const float last_threshold_;
  const bool need_durations_;
  std::pmr::memory_resource* const memory_;
  std::vector<float> strengths_;
  std::vector<float> durations_;
  std::vector<float> samples_;  // the input with non-finite samples silenced
  int status_ = kOnsetOk;
};

}  // namespace kivo
