// Turns a stream of samples into a pitch track: collects analysis frames,
// analyses each into pitch candidates and follows them over time, reporting
// the pitch (a MIDI note number with fraction) of the best path historyFrames
// frames back, or -1 for no pitch. All memory is taken at construction; a
// frame's analysis and tracking allocate nothing. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common_util/span.h"
#include "music_dsp/instruments/pitch/pitch_candidate_analyzer.h"
#include "music_dsp/instruments/pitch/pitch_candidate_tracking.h"
#include "music_dsp/instruments/pitch/pitch_detector_config.h"

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {

// (time in seconds, pitch) of one analysed frame.
using TimedPitch = std::pair<float, float>;

class PitchTrackerState {
 public:
  static constexpr int kMaxTroughs = 100;
  // The deepest history a tracker keeps.
  static constexpr uint64_t kMaxHistoryFrames = 1024;

  // Frames of config.frameSize, hop config.hopSize, the configuration's
  // fallback mode; times in steps of hopSize input samples. Throws the rate
  // gate's std::logic_error for a rate not allowed, and std::invalid_argument
  // for a frame that cannot be analysed (under 4 samples, or under 2 once
  // decimated), a hop of 0 or above the frame, or a history over
  // kMaxHistoryFrames.
  explicit PitchTrackerState(const PitchDetectorConfig& config);
  // Frames of frameSize samples (the configuration's is not used) and the
  // given fallback mode; times in steps of frameSize / 4. Throws as above.
  PitchTrackerState(int frameSize, const PitchDetectorConfig& config, int fallbackMode);
  // A tracker for frames of other's analysis length at other's analysis
  // rate (so nothing is decimated), fallback mode 0.
  struct AtAnalysisRateOf {
    const PitchTrackerState& tracker;
  };
  explicit PitchTrackerState(AtAnalysisRateOf other);
  PitchTrackerState(const PitchTrackerState&) = delete;
  PitchTrackerState& operator=(const PitchTrackerState&) = delete;

  // Analyses one complete frame of frameSize() samples; the tracked pitch
  // or -1, and the RMS of the frame's first half into *rms when given. A
  // shorter view analyses nothing and answers -1.
  float analyseFrame(kivocore::span<const float> frame, float* rms = nullptr);
  // Appends the samples; each time frameSize() are held, analyses them and
  // moves on by the hop. Answers the last reported pitch, -1 before the
  // first frame. A sample that is not finite, or above 65536 in magnitude,
  // is taken as 0.
  float pushSamples(kivocore::span<const float> samples);
  // The same for count samples at samples; a count of -1 means frameSize().
  float pushSamples(const float* samples, int count);
  // As pushSamples; after each analysed frame, when times is given, appends
  // (frame counter x time step / analysis rate, pitch) and counts the frame.
  float pushSamplesWithTimes(kivocore::span<const float> samples, std::vector<TimedPitch>* times);
  // Drops buffered samples and every hypothesis; the ring position, the
  // frame counter and the best raw candidate stay.
  void reset();

  float bestRawPitch() const { return bestRawPitch_; }
  float bestRawProbability() const { return bestRawProbability_; }
  float lastPitch() const { return lastPitch_; }
  uint64_t frameSize() const { return frameSize_; }
  uint64_t analysisFrameSize() const { return analysisFrameSize_; }
  bool decimates() const { return decimate_; }
  // The configuration with the analysis rate in place of the input rate.
  const PitchDetectorConfig& analysisConfig() const { return config_; }
  uint64_t timeStep() const { return timeStep_; }
  // The candidates of the last analysed frame that reached tracking.
  const std::vector<float>& candidatePitches() const { return candidatePitches_; }
  const std::vector<float>& candidateProbabilities() const { return candidateProbabilities_; }

 private:
  PitchTrackerState(uint64_t frameSize, const PitchDetectorConfig& config, int fallbackMode,
                    uint64_t timeStep);
  float push(kivocore::span<const float> samples, std::vector<TimedPitch>* times);

  float bestRawPitch_ = -1.0f;
  float bestRawProbability_ = 0.0f;
  std::vector<Detection::ProbaState> ring_;
  Detection::RingIndex ringIndex_;
  PitchCandidateAnalyzer analyzer_;
  std::vector<float> candidatePitches_;
  std::vector<float> candidateProbabilities_;
  std::vector<float> decimated_;
  const uint64_t analysisFrameSize_;
  const PitchDetectorConfig config_;
  const bool decimate_;
  const uint64_t frameSize_;
  uint64_t writePosition_ = 0;
  float lastPitch_ = -1.0f;
  std::vector<float> input_;
  const int32_t fallbackMode_;
  int64_t frameCounter_ = 0;  // wide enough for years of frames
  const uint64_t timeStep_;
};

// A tracker built from a copy of config; the constructor's exceptions pass.
std::unique_ptr<PitchTrackerState> makePitchTrackerState(const PitchDetectorConfig& config);

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
