/*
 * Compresses a stereo signal with a soft knee, smoothed gain and optional look-ahead. Levels are
 * measured on the incoming samples, while the gain is applied to samples leaving the delay lines,
 * so gain can fall before a peak comes out. Settings are the source for everything derived:
 * changing the rate recomputes line lengths, hold windows and follower coefficients together.
 */
#include "music_dsp/dsp/compressor.h"

#include <algorithm>
#include <cmath>

#include "music_dsp/dsp/exponential_smoother.h"
#include "music_dsp/processors/decibels.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

// NaN equals nothing, so a NaN setting is never skipped as unchanged.
bool sameValue(float a, float b) { return a == b; }

}  // namespace

int lookaheadSamples(float ms, double sampleRate) {
  const double samples = static_cast<double>(ms) * sampleRate / 1000.0;
  // Negative, NaN and absurd look-aheads are held to what a line can be.
  if (!(samples > 0.0)) return 0;
  // The fraction is dropped: 5 ms at 48000 Hz is 240 samples.
  return static_cast<int>(std::min(samples, 1.0e9));
}

// Returns the output level in dB, not a gain. With threshold -20, ratio 4 and knee 10, an input of
// -20 gives -20.9375, and an input of -15 gives -18.75 from both the knee curve and the straight
// line, so they join without a step. With a zero knee the first two tests take all ordinary levels
// before the division by kneeDb.
float computeGain(float x, float thresholdDb, float ratio, float kneeDb) {
  const float halfKnee = kneeDb / 2.0f;
  if (x <= thresholdDb - halfKnee) return x;
  if (x > thresholdDb + halfKnee) return thresholdDb + (x - thresholdDb) / ratio;
  const float d = x - thresholdDb + halfKnee;
  return x + (1.0f / ratio - 1.0f) * d * d / (2.0f * kneeDb);
}

Compressor::Compressor() : Compressor(CompressorSettings{}) {}

Compressor::Compressor(const CompressorSettings& settings_) : settings(settings_) {
  reserveLookahead();
  updateLookahead();
  updateCoefficients();
}

void Compressor::setSampleRate(double hz) {
  // The rate is stored first because all three updates read it from settings.
  settings.sampleRate = hz;
  reserveLookahead();
  updateLookahead();
  updateCoefficients();
}

void Compressor::setAttack(float ms) {
  if (sameValue(ms, settings.attackMs)) return;
  settings.attackMs = ms;
  updateCoefficients();
}

void Compressor::setRelease(float ms) {
  if (sameValue(ms, settings.releaseMs)) return;
  settings.releaseMs = ms;
  updateCoefficients();
}

void Compressor::setLookahead(float ms) {
  settings.lookaheadMs = ms;
  updateLookahead();
}

// Clears signal memory only; settings and coefficients stay as they are.
void Compressor::reset() {
  followerLeft.state = 0.0f;
  followerRight.state = 0.0f;
  delayLeft.clear();
  delayRight.clear();
  holdLeft.reset();
  holdRight.reset();
}

void Compressor::updateCoefficients() {
  const float attack = smootherCoefficient(settings.attackMs, settings.sampleRate);
  const float release = smootherCoefficient(settings.releaseMs, settings.sampleRate);
  for (auto* follower : {&followerLeft, &followerRight}) {
    follower->attackCoefficient = attack;
    follower->releaseCoefficient = release;
  }
}

void Compressor::updateLookahead() {
  const int length = lookaheadSamples(settings.lookaheadMs, settings.sampleRate);
  if (length == delayLeft.getLength()) return;
  delayLeft.setLength(length);
  delayRight.setLength(length);
  // The hold spans the samples in the line and the one entering it.
  for (auto* hold : {&holdLeft, &holdRight}) {
    // Capacity must grow before the window is set to need it.
    if (hold->getCapacity() < length + 1) hold->setCapacity(length + 1);
    hold->setWindow(length + 1);
  }
}

void Compressor::reserveLookahead() {
  // Growing a line to the largest look-ahead and back leaves its storage in
  // place, so later length changes within it do not allocate.
  const int largest = lookaheadSamples(kMaximumLookaheadMs, settings.sampleRate);
  const int current = delayLeft.getLength();
  for (auto* hold : {&holdLeft, &holdRight}) {
    if (hold->getCapacity() < largest + 1) hold->setCapacity(largest + 1);
  }
  if (largest <= current) return;
  delayLeft.setLength(largest);
  delayRight.setLength(largest);
  delayLeft.setLength(current);
  delayRight.setLength(current);
}

float Compressor::channelGainDb(float sample, EnvelopeFollower& follower) {
  const float level = gainToDecibels(std::fabs(sample));
  // For an input at 0 dB, threshold -20, ratio 4 and no knee, the output level is -15, so the
  // reduction is 15 and the gain settles towards makeup minus 15.
  const float reduction =
      level - computeGain(level, settings.thresholdDb, settings.ratio, settings.kneeDb);
  return settings.makeupGainDb - follower.process(reduction);
}

std::pair<float, float> Compressor::processStereo(float left, float right) {
  // Replaced before metering, since a NaN would stay in the follower's state and spoil later
  // samples.
  if (!std::isfinite(left)) left = 0.0f;
  if (!std::isfinite(right)) right = 0.0f;
  float gainLeft = channelGainDb(left, followerLeft);
  float gainRight = channelGainDb(right, followerRight);
  // The lower gain is the stronger reduction; sharing it keeps the stereo image from shifting.
  if (settings.stereoLink) gainLeft = gainRight = std::min(gainLeft, gainRight);
  if (holdGainOverLookahead) {
    gainLeft = holdLeft.push(gainLeft);
    gainRight = holdRight.push(gainRight);
  }
  return {delayLeft.processSample(left) * decibelsToGain(gainLeft),
          delayRight.processSample(right) * decibelsToGain(gainRight)};
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
