/*
 * Sets up a compressor core to act as a limiter and feeds it smoothed settings. The constructor
 * fixes the settings that have no parameter, readTargets converts the parameters, and step
 * advances the smoothers, updates the core and processes one stereo frame.
 */
#include "music_dsp/processors/limiter_processor.h"

#include <limits>

#include "music_dsp/processors/decibels.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

LimiterProcessorParameters createParameters() {
  LimiterProcessorParameters r;
  auto& p = r.parameters;
  const auto linear = Parameter::ScalingMode::Linear;
  r.bypass = appendBoolParameter(p, "Bypass", false);
  r.inputGain = appendFloatParameter(p, "Input Gain dB", 0.0f, 24.0f, 0.0f, linear, 1.0f, "dB");
  r.ceiling = appendFloatParameter(p, "Ceiling dB", -24.0f, 0.0f, -0.3f, linear, 1.0f, "dB");
  r.release = appendFloatParameter(p, "Release", 1.0f, 3000.0f, 500.0f, linear, 1.0f, "ms");
  r.lookahead = appendFloatParameter(p, "Lookahead", 0.0f, 10.0f, 0.0f, linear, 1.0f, "ms");
  r.auditionUnityGain = appendBoolParameter(p, "Audition Unity Gain", false);
  return r;
}

}  // namespace

LimiterProcessor::LimiterProcessor() : CompressorCoreProcessor(createParameters()) {
  // A ratio this large leaves practically no rise above the threshold, which is what turns the
  // compressor into a limiter.
  core.setRatio(std::numeric_limits<float>::max());
  core.setKnee(0.5f);
  core.setAttack(0.001f);
  core.setMakeupGain(0.0f);
  core.setStereoLink(true);
  // The gain is found on the undelayed input; holding its minimum over the
  // look-ahead keeps it down until the peak that caused it has left the
  // line, so no release can let a delayed peak through.
  core.setHoldGainOverLookahead(true);
}

LimiterProcessorParameters::DSPSettings LimiterProcessor::readTargets() const {
  const auto& p = record.parameters;
  LimiterProcessorParameters::DSPSettings s;
  s.inputGain = decibelsToGain(p[record.inputGain].getPlainValue());
  s.ceilingDb = p[record.ceiling].getPlainValue();
  s.releaseMs = p[record.release].getPlainValue();
  s.lookaheadMs = p[record.lookahead].getPlainValue();
  // Undoes the input gain so that the limiting can be heard without the added loudness: 12 dB in
  // is a factor of 3.98, and the output is scaled by 0.251. Input gain starts at 0 dB, a factor of
  // 1, so the divisor is not zero.
  s.outputGain = p[record.auditionUnityGain].getBoolValue() ? 1.0f / s.inputGain : 1.0f;
  return s;
}

// Slots 0 to 3 are input gain, ceiling, release and output gain; step must use the same order.
void LimiterProcessor::snapSmoothers() {
  auto& s = record.smoothers;
  s[0].reset(target.inputGain);
  s[1].reset(target.ceilingDb);
  s[2].reset(target.releaseMs);
  s[3].reset(target.outputGain);
}

std::pair<float, float> LimiterProcessor::step(float left, float right) {
  auto& s = record.smoothers;
  smoothed.inputGain = s[0].process(target.inputGain);
  smoothed.ceilingDb = s[1].process(target.ceilingDb);
  smoothed.releaseMs = s[2].process(target.releaseMs);
  smoothed.outputGain = s[3].process(target.outputGain);
  // Taken over without smoothing, unlike the other four values.
  smoothed.lookaheadMs = target.lookaheadMs;
  core.setThreshold(smoothed.ceilingDb);
  core.setRelease(smoothed.releaseMs);
  core.setLookahead(smoothed.lookaheadMs);
  const auto y = core.processStereo(smoothed.inputGain * left, smoothed.inputGain * right);
  // The output gain comes after the limiter, so with unity audition on, the peak level drops too:
  // a -0.3 dB ceiling with 12 dB of input gain ends near -12.3 dB.
  return {y.first * smoothed.outputGain, y.second * smoothed.outputGain};
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
