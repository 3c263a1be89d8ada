// The pitch detector's configuration record, its defaults and the sample-rate
// rule every pitch analysis follows: six rates are allowed, and those above
// 25 kHz are analysed on frames decimated by two.
#pragma once

#include <cstdint>

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {

// Passed and copied by value; a new record holds the defaults. The tracking
// coefficients are used by trackCandidates (pitch_candidate_tracking.h).
struct PitchDetectorConfig {
  // Factor of a candidate's own score when it has no better predecessor.
  float transitionFloor = 1e-7f;
  // Scores at or below it create no unvoiced continuation.
  float minUnvoicedScore = 1e-10f;
  // Semitones at which the pitch-transition weight reaches 0.
  float maxPitchStep = 2.1f;
  // Weight of a change between voiced and unvoiced; staying weighs 1 - this.
  float voicingSwitchProbability = 0.01f;
  // Factor applied to every candidate probability before tracking.
  float voicedPrior = 0.9f;
  // Divisor of the unvoiced mass.
  float unvoicedSpread = 200.0f;
  // Input rate in Hz; must pass checkPitchDetectorSampleRate.
  int32_t sampleRate = 22050;
  // Frames of tracking delay and backtracking depth.
  uint64_t historyFrames = 3;
  // Analysis frame and hop, in input samples.
  uint64_t frameSize = 2048;
  uint64_t hopSize = 512;
  // 1: report the most probable raw candidate when tracking yields nothing.
  int32_t fallbackMode = 0;
  // RMS below which candidate probabilities are scaled down.
  float minRms = 0.0f;
};

// Writes the defaults into every field: 1e-7, 1e-10, 2.1, 0.01, 0.9, 200,
// 22050 Hz, history 3, frame 2048, hop 512, mode 0, minRms 0.
void initF0DetectionConfig(PitchDetectorConfig& config);
inline PitchDetectorConfig defaultPitchDetectorConfig() { return PitchDetectorConfig{}; }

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
