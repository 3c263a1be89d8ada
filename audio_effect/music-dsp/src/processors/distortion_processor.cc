/*
 * Runs stereo audio through a waveshaper whose continuous settings glide instead of jumping.
 * Parameter values are read into target, three of them pass through smoothers into smoothed, and
 * smoothed is written to the core before each stereo sample it processes. prepare sets the
 * smoothing time and then calls reset, which brings target, smoothed, the smoothers and the core
 * to one starting point. Saved state goes through migrations before it is read back into the
 * parameters.
 */
#include "music_dsp/processors/distortion_processor.h"

#include "music_dsp/core/state_migration_registry.h"
#include "music_dsp/processors/decibels.h"
#include "music_dsp/processors/stereo_effect_processing.h"
#include "music_dsp/processors/processor_state.h"
#include "music_dsp/processors/state_transforms.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

constexpr float kSmoothingTimeMs = 50.0f;

}  // namespace

namespace DistortionProcessorUtilities {

DistortionProcessorParameters createParameters() {
  DistortionProcessorParameters r;
  auto& p = r.parameters;
  const auto linear = Parameter::ScalingMode::Linear;
  r.bypass = appendBoolParameter(p, "Bypass", false);
  // Thirteen choices, 0 to 12, with 0 as the default. The index is cast straight to the enum, so
  // the enum's numbering and the count given here must stay in step.
  r.mode = appendChoiceParameter(
      p, "Distortion Mode", 13, 0,
      [](int choice) { return waveshaperTypeToString(static_cast<WaveshaperType>(choice)); },
      [](const std::string& text) { return static_cast<int>(waveshaperTypeFromString(text)); });
  r.amount = appendFloatParameter(p, "Distortion Amount", 0.0f, 1.0f, 0.0f, linear, 1.0f);
  r.upsampling = appendChoiceParameter(
      p, "Apply Upsampling", 4, 0,
      [](int choice) { return oversamplingFactorToString(static_cast<OversamplingFactor>(choice)); },
      [](const std::string& text) { return static_cast<int>(oversamplingFactorFromString(text)); });
  r.wetness = appendFloatParameter(p, "Wetness", 0.0f, 1.0f, 1.0f, linear, 1.0f);
  r.postGain =
      appendFloatParameter(p, "Post Distortion Gain", -40.0f, 0.0f, 0.0f, linear, 1.0f, "dB");
  return r;
}

// Returns the state text after the registered migrations, or an empty string when building or
// running them throws a std::exception, so that such a failure does not leave this function as an
// exception.
std::string migrateState(const std::string& state, const Parameters& parameters) {
  try {
    StateMigrationRegistry registry;
    registry.addMigration("7.0.0", StateTransforms::updateParametersFormatToV12(parameters));
    registry.addMigration("7.0.0",
                          StateTransforms::rememberOldDefaultParameter("Apply Upsampling", "X8"));
    registry.addMigration("12.0.0", StateTransforms::updateParametersFormatToV12(parameters));
    return registry.migrate(state);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace DistortionProcessorUtilities

DistortionProcessor::DistortionProcessor()
    : record(DistortionProcessorUtilities::createParameters()), core(WaveshaperType::Cubic) {}

DistortionProcessorParameters::DSPSettings DistortionProcessor::readTargets() const {
  const auto& p = record.parameters;
  DistortionProcessorParameters::DSPSettings s;
  s.mode = p[record.mode].getChoiceValue();
  s.amount = p[record.amount].getPlainValue();
  s.upsampling = p[record.upsampling].getChoiceValue();
  s.wetness = p[record.wetness].getPlainValue();
  // Converted before smoothing, so the glide runs in linear amplitude and not in dB: -40 dB
  // becomes 0.01 and 0 dB becomes 1.
  s.postGain = decibelsToGain(p[record.postGain].getPlainValue());
  return s;
}

void DistortionProcessor::prepare(const PreparationSettings& settings) {
  StereoEffectProcessing::setSmoothingTime(record.smoothers, kSmoothingTimeMs,
                                           settings.sample_rate);
  reset();
}

void DistortionProcessor::reset() {
  // The targets have to be read first, because the smoothers snap to them below; audio then starts
  // at the current values with no glide from old ones.
  target = readTargets();
  smoothed = target;
  core.reset();
  // Slots 0, 1 and 2 belong to amount, wetness and post gain; process must use the same order.
  record.smoothers[0].reset(target.amount);
  record.smoothers[1].reset(target.wetness);
  record.smoothers[2].reset(target.postGain);
}

void DistortionProcessor::process(const Core::Block& input, Core::Block& output) {
  // Changes go in before the block helper runs, since the callback it is given re-reads the
  // targets from these parameters.
  applyBlockParameterChanges(record.parameters, input.parameter_changes);
  auto& s = record.smoothers;
  StereoEffectProcessing::processStereoBlock(
      input, output, record.parameters[record.bypass].getBoolValue(),
      [this] { target = readTargets(); },
      [this, &s](float left, float right) {
        // Mode and upsampling are discrete choices with nothing between them, so they are taken
        // over at once.
        smoothed.mode = target.mode;
        smoothed.amount = s[0].process(target.amount);
        smoothed.upsampling = target.upsampling;
        smoothed.wetness = s[1].process(target.wetness);
        smoothed.postGain = s[2].process(target.postGain);
        core.setMode(static_cast<WaveshaperType>(smoothed.mode));
        core.setAmount(smoothed.amount);
        core.setOversampling(smoothed.upsampling);
        core.setWetness(smoothed.wetness);
        core.setOutputGain(smoothed.postGain);
        return core.processStereo(left, right);
      });
}

std::vector<std::uint8_t> DistortionProcessor::getState() {
  return writeProcessorStateBytes(record.parameters);
}

bool DistortionProcessor::setState(std::vector<std::uint8_t> state) {
  const std::string text(state.begin(), state.end());
  return readProcessorState(DistortionProcessorUtilities::migrateState(text, record.parameters),
                            record.parameters);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
