// Turns a stream of samples into the DDSP effect's pitch estimates: every
// hop, the latest frame is decimated to 32 kHz or below, its pitch
// candidates are found and followed from frame to frame, and the estimate is
// a MIDI note number with fraction, or -1 for no pitch.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common_util/span.h"
#include "music_dsp/dsp/decimating_fir.h"
#include "music_dsp/instruments/pitch/pitch_candidate_analyzer.h"
#include "music_dsp/instruments/pitch/pitch_candidate_tracking.h"
#include "music_dsp/instruments/pitch/pitch_detector_config.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

class DDSPPitchAnalysisState {
 public:
  static constexpr int kMaxTroughs = 100;
  // Frames shorter than this leave nothing to analyse once decimated by 4.
  static constexpr int kMinFrameSize = 8;
  // About 0.34 s at 192 kHz; longer frames would only exhaust memory.
  static constexpr int kMaxFrameSize = 1 << 16;

  // The tracking defaults; unusable until prepare.
  DDSPPitchAnalysisState();
  DDSPPitchAnalysisState(const DDSPPitchAnalysisState&) = delete;
  DDSPPitchAnalysisState& operator=(const DDSPPitchAnalysisState&) = delete;

  // Allocates, and resets. Throws std::invalid_argument for a rate that is
  // not positive and finite, a frame outside kMinFrameSize .. kMaxFrameSize,
  // or a hop outside 1 .. frame size, leaving the state as it was.
  void prepare(double sampleRate, int frameSize, int hopSize);
  // Appends the samples (one that is not finite, or beyond 96 dB above full
  // scale, counts as 0); each time a frame is full it is analysed and the
  // frame moves on by the hop. Answers the latest estimate. Allocates nothing.
  float pushSamples(kivocore::span<const float> samples);
  // The tracked pitch of one frame of the prepared size, or -1.
  float analyseFrame(kivocore::span<const float> frame);
  // Drops the buffered samples and every hypothesis; the ring position stays.
  void reset();

  int getDecimationFactor() const { return decimationFactor; }
  double getDecimatedSampleRate() const { return decimatedSampleRate; }
  int getDecimatedFrameSize() const { return static_cast<int>(decimatedFrame.size()); }
  // Frames analysed since prepare or reset.
  std::int64_t getFramesAnalysed() const { return framesAnalysed; }
  float getLatestEstimate() const { return latestEstimate; }
  const Pitch::PitchDetectorConfig& getConfig() const { return config; }

 private:
  Pitch::PitchDetectorConfig config;
  DSP::DecimatingFIR decimator;
  int decimationFactor = 1;
  double decimatedSampleRate = 0.0;
  double sampleRate = 0.0;
  int frameSize = 0;
  int hopSize = 0;
  std::vector<float> decimatedFrame;
  std::vector<float> inputFrame;
  std::vector<Pitch::Detection::ProbaState> history;
  Pitch::Detection::RingIndex ringIndex{1};
  std::unique_ptr<Pitch::PitchCandidateAnalyzer> analyzer;
  std::vector<float> candidatePitches;
  std::vector<float> candidateProbabilities;
  int writePosition = 0;
  float latestEstimate = -1.0f;
  std::int64_t framesAnalysed = 0;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
