/*
 * Supplies the parameter-specific half of a compressor, on top of a base class that is handed the
 * parameter record. Readings of the parameters become target settings, snapSmoothers jumps the
 * seven smoothers to those targets, and step advances them by one sample, loads the core and
 * compresses one stereo pair. The record ties these together: it holds the parameters, their
 * indices and the smoothers.
 */
#include "music_dsp/processors/compressor_processor.h"

#include "music_dsp/processors/decibels.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

CompressorProcessorParameters createParameters() {
  // The index returned by each append is kept in the record, so the parameters can be reordered
  // here without touching the code that reads them.
  CompressorProcessorParameters r;
  auto& p = r.parameters;
  const auto linear = Parameter::ScalingMode::Linear;
  r.bypass = appendBoolParameter(p, "Bypass", false);
  r.ratio = appendFloatParameter(p, "Ratio", 1.0f, 40.0f, 1.0f, linear, 1.0f);
  r.threshold = appendFloatParameter(p, "Threshold dB", -70.0f, 0.0f, 0.0f, linear, 1.0f, "dB");
  r.knee = appendFloatParameter(p, "Knee dB", 0.0f, 18.0f, 6.0f, linear, 1.0f, "dB");
  r.attack = appendFloatParameter(p, "Attack", 0.005f, 250.0f, 0.25f, linear, 1.0f, "ms");
  r.release = appendFloatParameter(p, "Release", 1.0f, 2500.0f, 100.0f, linear, 1.0f, "ms");
  r.autoMakeupGain = appendBoolParameter(p, "Auto Makeup Gain", true);
  r.outputGain = appendFloatParameter(p, "Output Gain dB", -35.0f, 35.0f, 0.0f, linear, 1.0f, "dB");
  r.lookahead = appendFloatParameter(p, "Lookahead", 0.0f, 10.0f, 0.0f, linear, 1.0f, "ms");
  return r;
}

}  // namespace

CompressorProcessor::CompressorProcessor() : CompressorCoreProcessor(createParameters()) {}

// Makeup gain is derived, not read: if a 0 dB input comes out of the curve at -15 dB, automatic
// makeup adds 7.5 dB. It depends on threshold, ratio and knee, so it moves when they do.
CompressorProcessorParameters::DSPSettings CompressorProcessor::readTargets() const {
  const auto& p = record.parameters;
  CompressorProcessorParameters::DSPSettings s;
  s.thresholdDb = p[record.threshold].getPlainValue();
  s.ratio = p[record.ratio].getPlainValue();
  s.kneeDb = p[record.knee].getPlainValue();
  s.attackMs = p[record.attack].getPlainValue();
  s.releaseMs = p[record.release].getPlainValue();
  // Half of what the curve takes from a full-scale input.
  s.makeupGainDb = p[record.autoMakeupGain].getBoolValue()
                       ? (0.0f - DSP::computeGain(0.0f, s.thresholdDb, s.ratio, s.kneeDb)) / 2.0f
                       : 0.0f;
  // The output gain becomes a linear factor before smoothing, so its glide runs on the factor and
  // step needs no decibel conversion per sample.
  s.outputGain = decibelsToGain(p[record.outputGain].getPlainValue());
  s.lookaheadMs = p[record.lookahead].getPlainValue();
  return s;
}

void CompressorProcessor::snapSmoothers() {
  // The slot numbers have no names and must agree with those in step. A mismatch would start a
  // setting from another one's value. Lookahead has no slot.
  auto& s = record.smoothers;
  s[0].reset(target.thresholdDb);
  s[1].reset(target.ratio);
  s[2].reset(target.kneeDb);
  s[3].reset(target.attackMs);
  s[4].reset(target.releaseMs);
  s[5].reset(target.makeupGainDb);
  s[6].reset(target.outputGain);
}

std::pair<float, float> CompressorProcessor::step(float left, float right) {
  auto& s = record.smoothers;
  smoothed.thresholdDb = s[0].process(target.thresholdDb);
  smoothed.ratio = s[1].process(target.ratio);
  smoothed.kneeDb = s[2].process(target.kneeDb);
  smoothed.attackMs = s[3].process(target.attackMs);
  smoothed.releaseMs = s[4].process(target.releaseMs);
  smoothed.makeupGainDb = s[5].process(target.makeupGainDb);
  smoothed.outputGain = s[6].process(target.outputGain);
  // Lookahead is in milliseconds of delay and passes through unsmoothed, so a change reaches the
  // core in one step.
  smoothed.lookaheadMs = target.lookaheadMs;
  // The core gets its settings before it sees the samples, so this pair is compressed with the
  // values just smoothed.
  core.setThreshold(smoothed.thresholdDb);
  core.setRatio(smoothed.ratio);
  core.setKnee(smoothed.kneeDb);
  core.setAttack(smoothed.attackMs);
  core.setRelease(smoothed.releaseMs);
  core.setMakeupGain(smoothed.makeupGainDb);
  core.setLookahead(smoothed.lookaheadMs);
  const auto y = core.processStereo(left, right);
  // Output gain is applied after compression, and equally to both sides, so it has no influence on
  // how hard the core works.
  return {y.first * smoothed.outputGain, y.second * smoothed.outputGain};
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
