// The pitch detector's configuration record, its defaults and the sample-rate
// rule every pitch analysis follows: six rates are allowed, and those above
// 25 kHz are analysed on frames decimated by two.
#pragma once

#include <cstdint>

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {

// Passed and copied by value. The tracking coefficients are used by
// trackCandidates (pitch_candidate_tracking.h).
struct PitchDetectorConfig {
  // Factor of a candidate's own score when it has no better predecessor.
  float transitionFloor;
  // Scores at or below it create no unvoiced continuation.
  float minUnvoicedScore;
  // Semitones at which the pitch-transition weight reaches 0.
  float maxPitchStep;
  // Weight of a change between voiced and unvoiced; staying weighs 1 - this.
  float voicingSwitchProbability;
  // Factor applied to every candidate probability before tracking.
  float voicedPrior;
  // Divisor of the unvoiced mass.
  float unvoicedSpread;
  // Input rate in Hz; must pass checkPitchDetectorSampleRate.
  int32_t sampleRate;
  // Frames of tracking delay and backtracking depth.
  uint64_t historyFrames;
  // Analysis frame and hop, in input samples.
  uint64_t frameSize;
  uint64_t hopSize;
  // 1: report the most probable raw candidate when tracking yields nothing.
  int32_t fallbackMode;
  // RMS below which candidate probabilities are scaled down.
  float minRms;
};

// Writes the defaults: 1e-7, 1e-10, 2.1, 0.01, 0.9, 200, 22050 Hz, history 3,
// frame 2048, hop 512, mode 0, minRms 0.
void initF0DetectionConfig(PitchDetectorConfig& config);
// A record holding the defaults.
PitchDetectorConfig defaultPitchDetectorConfig();

// Answers whether frames at this rate are decimated by two (rate > 25000);
// throws std::logic_error for a rate other than 44100, 48000, 22050, 24000,
// 32000 and 16000 Hz.
bool checkPitchDetectorSampleRate(uint64_t sampleRate);
// The rate the analysis runs at: the rate itself up to 25000 Hz, else half.
uint64_t effectivePitchSampleRate(uint64_t sampleRate);
// The analysed frame length: frameSize up to 25000 Hz, else half of it.
uint64_t pitchAnalysisFrameSize(uint64_t frameSize, uint64_t sampleRate);

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
