// The F0 detector's pitch tracker: follows the fundamental of a voice through
// a stream of samples, one frame every 20 ms, reporting each frame's pitch
// as a MIDI note number with fraction, or -1 for none, the configured number
// of history frames late.
//
// The frames are analysed at 32000 Hz (input at 16000 Hz doubled, 32000 Hz as
// it is), 22050 or 24000 Hz (those rates as they are, 44100 and 48000 Hz
// halved). Each is the windowed difference of PitchCandidateAnalyzer over an
// integration window of one period of the lowest pitch, 40 Hz (25 ms), and
// that period again beyond it: about 50 ms of input, in which a lag compares
// only the window and the window a period later, so a pitch that glides
// keeps a deep trough. The highest pitch is the one whose period is the
// lowest lag searched, the first whole lag at or above the period of 1250
// Hz: about 1231, 1225 and 1200 Hz at the three analysis rates (26, 18 and
// 20 samples), above a soprano's top C with its vibrato. A frame whose
// period lies below that lag reports no pitch, rather than the pitch of a
// multiple of its period, an octave or more low.
//
// Candidates are tracked as the music-DSP pitch tracker tracks them, with
// the configuration's coefficients and history. All memory is taken at
// construction; pushing samples allocates nothing beyond the growth of the
// caller's output vector. One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/timed_value.h"
#include "audio_effect/src/audio_algorithm/f0_detection/f0_detection_config.h"
#include "common_util/span.h"
#include "music_dsp/instruments/pitch/pitch_candidate_analyzer.h"
#include "music_dsp/instruments/pitch/pitch_candidate_tracking.h"

class F0Tracker {
 public:
  static constexpr float kLowestPitch = 40.0f;
  static constexpr float kWindowSeconds = 1.0f / kLowestPitch;
  // The pitch whose period bounds the lags searched from below.
  static constexpr float kHighestPitchBound = 1250.0f;

  // How the input becomes the analysed stream at one input rate.
  struct Plan {
    enum class Conversion { kNone, kHalve, kDouble };
    Conversion conversion;
    int32_t analysisRate;
    int window;           // integration window, analysis samples
    int frame;            // analysis samples per frame
    int hop;              // analysis samples per 20 ms
    int minLag;           // the lowest lag searched, analysis samples
    uint64_t inputFrame;  // input samples until the first frame is complete
  };
  // Throws the pitch detector's std::logic_error for a rate it does not
  // take (16000, 22050, 24000, 32000, 44100 and 48000 Hz are taken).
  static Plan planFor(int32_t sampleRate);

  // For config.sampleRate, with config's tracking coefficients and history
  // (at most PitchTrackerState::kMaxHistoryFrames, else
  // std::invalid_argument); its frame and hop sizes are not used.
  explicit F0Tracker(const F0DetectionConfig& config);
  F0Tracker(const F0Tracker&) = delete;
  F0Tracker& operator=(const F0Tracker&) = delete;

  // Appends (k x 0.02 s, note or -1) for the k-th frame completed by these
  // samples, k counted from 0 over the tracker's life. A sample that is not
  // finite, or above 65536 in magnitude, is taken as 0.
  void push(kivocore::span<const float> samples, std::vector<TimedValue>* out);

  const Plan& plan() const { return plan_; }

 private:
  // Taps of the half-band interpolator that doubles the rate.
  static constexpr int kHalfTaps = 12;

  // Appends one sample of the analysed stream; a complete frame is analysed
  // and moved on by the hop.
  void take(float y, std::vector<TimedValue>* out);
  void analyseFrame(std::vector<TimedValue>* out);
  // Whether the frame's period lies below the lowest lag searched.
  bool periodBelowSearch() const;
  // Joins the candidates of one trough.
  void mergeValleys();

  const Plan plan_;
  const F0DetectionConfig config_;
  std::vector<Quillmar::MusicDSP::Pitch::Detection::ProbaState> ring_;
  Quillmar::MusicDSP::Pitch::Detection::RingIndex ringIndex_;
  Quillmar::MusicDSP::Pitch::PitchCandidateAnalyzer analyzer_;
  std::vector<float> pitches_;  // of the frame's candidates
  std::vector<float> probabilities_;
  std::vector<float> frame_;  // the analysed stream, plan_.frame samples
  size_t filled_ = 0;
  // Halving: the two samples before the one that completes an output.
  float older_ = 0.0f;
  float previous_ = 0.0f;
  // Doubling: the last 2 x kHalfTaps inputs, written twice so that they
  // always lie in a row, and the interpolator's taps.
  std::array<float, 4 * kHalfTaps> history_{};
  std::array<float, 2 * kHalfTaps> taps_{};
  size_t historyAt_ = 0;
  uint64_t received_ = 0;  // input samples since construction
  int64_t frameCounter_ = 0;
};
