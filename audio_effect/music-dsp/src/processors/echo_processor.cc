/*
 * Mixes a panned dry signal with two feedback delay taps, each either free-running or synced to
 * the tempo. Per block, process stores the tempo, applies parameter changes and reads all settings
 * into target. It then makes two passes over the output: echoPass adds up the taps, and
 * filterAndDryPass runs that sum through the optional high-pass and low-pass filters and adds the
 * dry signal. Smoothers carry target over into smoothed one frame at a time. prepare must come
 * first, as it sets the sample rate, the smoothing coefficients and the length of the delay lines.
 */
#include "music_dsp/processors/echo_processor.h"

#include <algorithm>
#include <cmath>

#include "music_dsp/core/note_value.h"
#include "music_dsp/core/tempo_conversions.h"
#include "music_dsp/dsp/constants.h"
#include "music_dsp/dsp/frequency_warping.h"
#include "music_dsp/dsp/pan_law.h"
#include "music_dsp/processors/decibels.h"
#include "music_dsp/processors/gain_processing.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Settings = EchoProcessorParameters::DSPSettings;

// A free tap's delay at "Delay Time" 1.
constexpr float kLongestFreeDelaySeconds = 5.0f;

void readBand(const Parameters& p, const EchoProcessorParameters::EQBandIndices& indices,
              EchoProcessorParameters::EQBandSettings& band) {
  band.isActive = p[indices.isActive].getBoolValue();
  band.frequencyHz = p[indices.frequency].getPlainValue();
  band.resonance = p[indices.resonance].getPlainValue();
}

// Puts both smoothers on the band's current values, so the next frame starts there without a
// glide.
void snapBand(EchoProcessorUtilities::EQBandSmoothers& s,
              const EchoProcessorParameters::EQBandSettings& band) {
  s.frequency.reset(band.frequencyHz);
  s.resonance.reset(band.resonance);
}

// Moves the band on by one frame. The on/off flag has no in-between value and switches at once.
void advanceBand(EchoProcessorUtilities::EQBandSmoothers& s,
                 const EchoProcessorParameters::EQBandSettings& target,
                 EchoProcessorParameters::EQBandSettings& smoothed) {
  smoothed.isActive = target.isActive;
  smoothed.frequencyHz = s.frequency.process(target.frequencyHz);
  smoothed.resonance = s.resonance.process(target.resonance);
}

// Filters one sample. An inactive band returns its input and leaves the filter's state as it was.
// The coefficients are set again for each sample because frequency and resonance may still be
// gliding.
float bandSample(DSP::StateVariableFilter& filter,
                 const EchoProcessorParameters::EQBandSettings& band, double sampleRate, float x) {
  if (!band.isActive) return x;
  filter.setCutoffFrequency(DSP::belowNyquist(band.frequencyHz, sampleRate));
  // The parameter acts as a Q and the filter is given 1 / (2Q): 0.1 becomes 5, 1 becomes 0.5 and
  // 20 becomes 0.025. The parameter's lower limit of 0.1 keeps the divisor away from zero.
  filter.setResonance(1.0f / (2.0f * band.resonance));
  return filter.processSample(x);
}

}  // namespace

namespace EchoProcessorUtilities {

EchoProcessorParameters createParameters() {
  EchoProcessorParameters r;
  auto& p = r.parameters;
  const auto linear = Parameter::ScalingMode::Linear;
  const auto log = Parameter::ScalingMode::Logarithmic;
  r.dryBypass = appendBoolParameter(p, "Dry Bypass", false);
  r.dryGain = appendFloatParameter(p, "Dry Gain dB", -35.0f, 6.0f, 0.0f, linear, 1.0f, "dB");
  r.dryPan = appendFloatParameter(p, "Dry Pan", -1.0f, 1.0f, 0.0f, linear, 1.0f);
  // Both taps start bypassed and synced, so the default output is the dry signal alone. The names
  // come out as "Tap 1 Bypass", "Tap 2 Bypass" and so on.
  for (int t = 0; t < 2; ++t) {
    const std::string prefix = "Tap " + std::to_string(t + 1) + " ";
    auto& tap = r.taps[static_cast<std::size_t>(t)];
    tap.bypass = appendBoolParameter(p, prefix + "Bypass", true);
    // A fraction, not seconds: free, the delay is the value times 5 s;
    // synced, the value picks one of 16 note values.
    tap.delayTime = appendFloatParameter(p, prefix + "Delay Time", 0.001f, 1.0f, 0.001f, linear, 1.0f);
    tap.feedback = appendFloatParameter(p, prefix + "Feedback", 0.0f, 1.0f, 0.0f, linear, 1.0f);
    tap.gain = appendFloatParameter(p, prefix + "Gain dB", -35.0f, 6.0f, 0.0f, linear, 1.0f, "dB");
    tap.pan = appendFloatParameter(p, prefix + "Pan", -1.0f, 1.0f, 0.0f, linear, 1.0f);
    tap.sync = appendBoolParameter(p, prefix + "Sync", true);
  }
  // Appends the three parameters of one filter band and returns their indices. This prefix has no
  // trailing space, unlike the tap prefix, so the names below add one.
  const auto band = [&](const std::string& prefix, float defaultFrequency) {
    EchoProcessorParameters::EQBandIndices indices;
    indices.isActive = appendBoolParameter(p, prefix + " Is Active", false);
    indices.frequency = appendFloatParameter(p, prefix + " Frequency", 20.0f, 20000.0f,
                                             defaultFrequency, log, 1.0f, "Hz");
    indices.resonance = appendFloatParameter(p, prefix + " Resonance", 0.1f, 20.0f, 1.0f, log, 1.0f);
    return indices;
  };
  r.highPass = band("HPF", 20.0f);
  r.lowPass = band("LPF", 20000.0f);
  return r;
}

}  // namespace EchoProcessorUtilities

EchoProcessor::EchoProcessor(bool smoothingEnabled_)
    : record(EchoProcessorUtilities::createParameters()),
      smoothingEnabled(smoothingEnabled_),
      highPassFilters{DSP::StateVariableFilter(DSP::FilterType::HighPass, false),
                      DSP::StateVariableFilter(DSP::FilterType::HighPass, false)},
      lowPassFilters{DSP::StateVariableFilter(DSP::FilterType::LowPass, false),
                     DSP::StateVariableFilter(DSP::FilterType::LowPass, false)} {}

// Turns the parameters into the units the audio loops use: dB into linear gain, pan into a left
// and right gain, delay into seconds. It also depends on the stored tempo, so tempo must be up to
// date before the call.
Settings EchoProcessor::readTargets() const {
  const auto& p = record.parameters;
  Settings s;
  s.dryBypass = p[record.dryBypass].getBoolValue();
  s.dryGain = decibelsToGain(p[record.dryGain].getPlainValue());
  std::tie(s.dryLeftPanGain, s.dryRightPanGain) =
      DSP::panToGains(p[record.dryPan].getNormalisedValue());
  for (std::size_t t = 0; t < 2; ++t) {
    const auto& indices = record.taps[t];
    auto& tap = s.taps[t];
    tap.bypass = p[indices.bypass].getBoolValue();
    tap.sync = p[indices.sync].getBoolValue();
    tap.gain = decibelsToGain(p[indices.gain].getPlainValue());
    std::tie(tap.leftPanGain, tap.rightPanGain) = DSP::panToGains(p[indices.pan].getNormalisedValue());
    tap.feedback = p[indices.feedback].getPlainValue();
    const float delayTime = p[indices.delayTime].getPlainValue();
    tap.freeDelaySeconds = delayTime * kLongestFreeDelaySeconds;
    // Splits 0 to 1 into 16 equal steps: 0.001 gives 0, 0.5 gives 8 and 0.99 gives 15. At exactly
    // 1 the product is 16, which std::min brings back to the last index, 15.
    tap.noteValue = std::min(
        static_cast<std::int32_t>(std::floor(std::clamp(delayTime, 0.0f, 1.0f) * 16.0f)), 15);
    // A tempo that is not positive silences the processor; the synced delay
    // then stays finite so the smoother is not left at infinity.
    tap.syncedDelaySeconds =
        tempo > DSP::Constants::epsilon_float
            ? static_cast<float>(
                  beatsToSeconds(noteValueLengthInBeats(NoteValue(tap.noteValue)), tempo))
            : 0.0f;
  }
  readBand(p, record.highPass, s.highPass);
  readBand(p, record.lowPass, s.lowPass);
  return s;
}

void EchoProcessor::prepare(const PreparationSettings& settings) {
  sampleRate = settings.sample_rate;
  // With smoothing disabled, the helper is told so through its last argument. Delay times get a
  // smoothing time of their own, separate from the one shared by gains, pans, feedback and filter
  // settings.
  const auto coefficient = [this](float ms) {
    return DSP::smootherCoefficientOrZero(ms, sampleRate, !smoothingEnabled);
  };
  const float level = coefficient(levelSmoothingTimeMs);
  const float delay = coefficient(delaySmoothingTimeMs);
  for (auto* s : {&dryGainSmoother, &dryLeftPanSmoother, &dryRightPanSmoother,
                  &highPassSmoothers.frequency, &highPassSmoothers.resonance,
                  &lowPassSmoothers.frequency, &lowPassSmoothers.resonance}) {
    s->coefficient = level;
  }
  for (auto& tap : tapSmoothers) {
    tap.gain.coefficient = tap.leftPan.coefficient = tap.rightPan.coefficient =
        tap.feedback.coefficient = level;
    tap.syncedDelay.coefficient = tap.freeDelay.coefficient = delay;
  }
  for (auto* filters : {&highPassFilters, &lowPassFilters}) {
    for (auto& filter : *filters) filter.setSampleRate(sampleRate);
  }
  // The longest free delay, 5 s, at the prepared rate (and one slot for the
  // sample being written), so that it lasts 5 s at every rate.
  const double longest = std::ceil(static_cast<double>(kLongestFreeDelaySeconds) * sampleRate);
  // At 48000 Hz this is 5 * 48000 + 1 = 240001 slots. The lower bound keeps at least two slots for
  // a tiny rate, and the upper bound keeps the value within int32 range for the cast.
  const auto capacity = static_cast<std::int32_t>(std::clamp(longest + 1.0, 2.0, 2.0e9));
  for (auto& line : lines) {
    // A line is rebuilt only when the capacity changes, so preparing again at the same rate keeps
    // the existing lines; reset below clears them in either case.
    if (line.getCapacity() != capacity) line = DSP::InterpolatingFeedbackAudioDelayLine(1.0, capacity);
  }
  reset();
}

// Expects target to be filled in already; reset reads it just before this call.
void EchoProcessor::snapSmoothers() {
  dryGainSmoother.reset(target.dryGain);
  dryLeftPanSmoother.reset(target.dryLeftPanGain);
  dryRightPanSmoother.reset(target.dryRightPanGain);
  for (std::size_t t = 0; t < 2; ++t) {
    auto& s = tapSmoothers[t];
    const auto& tap = target.taps[t];
    s.gain.reset(tap.gain);
    s.leftPan.reset(tap.leftPanGain);
    s.rightPan.reset(tap.rightPanGain);
    s.feedback.reset(tap.feedback);
    s.syncedDelay.reset(tap.syncedDelaySeconds);
    s.freeDelay.reset(tap.freeDelaySeconds);
  }
  snapBand(highPassSmoothers, target.highPass);
  snapBand(lowPassSmoothers, target.lowPass);
}

// Clears the echoes and filter histories and puts target, smoothed and all smoothers on the
// current parameter values. The synced delays are worked out from the tempo stored last.
void EchoProcessor::reset() {
  for (auto& line : lines) line.clear();
  target = readTargets();
  smoothed = target;
  snapSmoothers();
  for (auto* filters : {&highPassFilters, &lowPassFilters}) {
    for (auto& filter : *filters) filter.reset();
  }
}

// Moves the dry and tap settings on by one frame. It must run once per frame and not once per
// channel, or the glides would take half as long.
void EchoProcessor::advanceDryAndTaps() {
  smoothed.dryBypass = target.dryBypass;
  smoothed.dryGain = dryGainSmoother.process(target.dryGain);
  smoothed.dryLeftPanGain = dryLeftPanSmoother.process(target.dryLeftPanGain);
  smoothed.dryRightPanGain = dryRightPanSmoother.process(target.dryRightPanGain);
  for (std::size_t t = 0; t < 2; ++t) {
    auto& s = tapSmoothers[t];
    const auto& from = target.taps[t];
    auto& to = smoothed.taps[t];
    to.bypass = from.bypass;
    to.sync = from.sync;
    to.noteValue = from.noteValue;
    to.gain = s.gain.process(from.gain);
    to.leftPanGain = s.leftPan.process(from.leftPanGain);
    to.rightPanGain = s.rightPan.process(from.rightPanGain);
    to.feedback = s.feedback.process(from.feedback);
    // Both delays are tracked whichever one is in use, so after a switch of Sync the other is
    // already at or on its way to its own target.
    to.syncedDelaySeconds = s.syncedDelay.process(from.syncedDelaySeconds);
    to.freeDelaySeconds = s.freeDelay.process(from.freeDelaySeconds);
  }
}

void EchoProcessor::advanceBands() {
  advanceBand(highPassSmoothers, target.highPass, smoothed.highPass);
  advanceBand(lowPassSmoothers, target.lowPass, smoothed.lowPass);
}

// Adds both taps to the output, which process has cleared beforehand. Settings advance once per
// frame, ahead of the channel loop, so left and right use the same values.
void EchoProcessor::echoPass(const Core::Block& input, Core::Block& output, int n) {
  for (int i = 0; i < n; ++i) {
    advanceDryAndTaps();
    for (int c = 0; c < 2; ++c) {
      float x = *input.audio.getReadPointer(c, i);
      // A non-finite sample would circulate in the feedback for good.
      if (!std::isfinite(x)) x = 0.0f;
      float& out = *output.audio.getWritePointer(c, i);
      for (std::size_t t = 0; t < 2; ++t) {
        const auto& tap = smoothed.taps[t];
        // One line per channel and tap: 0 and 1 are left and right of the first tap, 2 and 3 those
        // of the second.
        auto& line = lines[static_cast<std::size_t>(c) + 2 * t];
        const float seconds = tap.sync ? tap.syncedDelaySeconds : tap.freeDelaySeconds;
        // The line counts its delay in samples: 0.25 s at 48000 Hz is 12000. A gliding time makes
        // this a fractional number.
        line.setDelay(static_cast<double>(seconds) * sampleRate);
        line.setFeedback(tap.feedback);
        // A bypassed tap still gets its delay and feedback set, but its line takes in no input and
        // does not move on.
        if (tap.bypass) continue;
        out += line.process(x) * tap.gain * (c == 0 ? tap.leftPanGain : tap.rightPanGain);
      }
    }
  }
}

// Works in place on the echo sum that echoPass left in the output. The dry signal is added after
// both filters, so they shape the echoes and leave the dry sound alone.
void EchoProcessor::filterAndDryPass(const Core::Block& input, Core::Block& output, int n) {
  for (int i = 0; i < n; ++i) {
    advanceBands();
    for (int c = 0; c < 2; ++c) {
      const auto channel = static_cast<std::size_t>(c);
      float& out = *output.audio.getWritePointer(c, i);
      out = bandSample(highPassFilters[channel], smoothed.highPass, sampleRate, out);
      out = bandSample(lowPassFilters[channel], smoothed.lowPass, sampleRate, out);
      const float pan = c == 0 ? smoothed.dryLeftPanGain : smoothed.dryRightPanGain;
      out += *input.audio.getReadPointer(c, i) * smoothed.dryGain *
             (smoothed.dryBypass ? 0.0f : 1.0f) * pan;
    }
  }
}

void EchoProcessor::process(const Core::Block& input, Core::Block& output) {
  // The output is cleared up front because echoPass adds to it, and because the early returns
  // below then leave silence.
  output.audio.clear();
  // The tempo has to be stored, and the changes applied, before readTargets, which uses both for
  // the synced delays.
  tempo = input.context.tempo;
  applyBlockParameterChanges(record.parameters, input.parameter_changes);
  target = readTargets();
  // The comparisons are written negated so that a NaN rate or tempo also ends here; NaN > x is
  // false. Parameter changes have been taken over by now, while the delay lines and smoothers stay
  // where they were.
  if (!(sampleRate > DSP::Constants::epsilon_float) || !(tempo > DSP::Constants::epsilon_float)) {
    return;
  }
  if (input.audio.getNumChannels() != 2 || output.audio.getNumChannels() != 2) return;
  const int n = GainProcessing::blockLength(input, output);
  echoPass(input, output, n);
  filterAndDryPass(input, output, n);
}

std::vector<std::uint8_t> EchoProcessor::getState() {
  return writeProcessorStateBytes(record.parameters);
}

bool EchoProcessor::setState(std::vector<std::uint8_t> state) {
  reset();
  return readProcessorState(state, record.parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
