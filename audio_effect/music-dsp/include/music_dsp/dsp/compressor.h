// Produces a stereo signal with its gain reduced above a threshold: peak
// detection in decibels, a soft-knee static curve, attack and release
// smoothing of the reduction, make-up gain, an optional look-ahead delay of
// the audio and an optional stereo link.
#pragma once

#include <utility>

#include "music_dsp/dsp/audio_delay_line.h"
#include "music_dsp/dsp/envelope_follower.h"
#include "music_dsp/dsp/running_minimum.h"

namespace Quillmar {
namespace MusicDSP {

struct CompressorSettings {
  double sampleRate = 1.0;
  float thresholdDb = 0.0f;
  float ratio = 1.0f;
  float kneeDb = 0.0f;
  float attackMs = 1.0f;
  float releaseMs = 1.0f;
  float makeupGainDb = 0.0f;
  float lookaheadMs = 0.0f;
  bool stereoLink = false;
};

namespace DSP {

// The static curve: the output level in dB for an input level x in dB.
float computeGain(float x, float thresholdDb, float ratio, float kneeDb);

// ms x rate / 1000 in double precision, truncated; 0 for a negative or NaN
// time.
int lookaheadSamples(float ms, double sampleRate);

class Compressor {
 public:
  // The look-ahead lines are sized for this much delay whenever the sample
  // rate is set, so that a look-ahead up to it never allocates.
  static constexpr float kMaximumLookaheadMs = 10.0f;

  Compressor();
  explicit Compressor(const CompressorSettings& settings);

  void setSampleRate(double hz);
  void setThreshold(float db) { settings.thresholdDb = db; }
  void setRatio(float ratio) { settings.ratio = ratio; }
  void setKnee(float db) { settings.kneeDb = db; }
  void setMakeupGain(float db) { settings.makeupGainDb = db; }
  void setStereoLink(bool link) { settings.stereoLink = link; }
  // Off by default. When on, each delayed sample takes the smallest gain of
  // the look-ahead window that ends with the current one, which holds the
  // gain of every sample still in the line: with an instant attack the
  // output then never passes the static curve, however fast the release.
  void setHoldGainOverLookahead(bool hold) { holdGainOverLookahead = hold; }
  // Recompute the followers' coefficients when the value changes (a NaN
  // always does).
  void setAttack(float ms);
  void setRelease(float ms);
  // Resizes the look-ahead lines (and the gain holds) only when their length
  // changes; up to kMaximumLookaheadMs that allocates nothing.
  void setLookahead(float ms);

  void reset();
  // One stereo sample. Detection uses the undelayed input. A non-finite
  // sample counts as silence, so it reaches neither the followers nor the
  // look-ahead lines.
  std::pair<float, float> processStereo(float left, float right);

  const CompressorSettings& getSettings() const { return settings; }
  int getLookaheadSamples() const { return delayLeft.getLength(); }

 private:
  float channelGainDb(float sample, EnvelopeFollower& follower);
  void updateCoefficients();
  void updateLookahead();
  void reserveLookahead();

  CompressorSettings settings;
  EnvelopeFollower followerLeft;
  EnvelopeFollower followerRight;
  AudioDelayLine delayLeft;
  AudioDelayLine delayRight;
  bool holdGainOverLookahead = false;
  RunningMinimum holdLeft;
  RunningMinimum holdRight;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
