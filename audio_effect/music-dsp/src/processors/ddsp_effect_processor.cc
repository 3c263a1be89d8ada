/*
 * Feeds a mono mix of the stereo input to a replaceable effect and blends its output with the
 * delayed dry signal. Parameters are applied again at each block, with gains and mix gliding
 * through smoothed values. The effect pointer is shared between audio processing and state
 * handling and is guarded by a spin lock: process and reset only try to take it, while getState
 * and setState wait. Until prepare has succeeded, process gives silence.
 */
#include "music_dsp/processors/ddsp_effect_processor.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"
#include "music_dsp/dsp/pan_law.h"
#include "music_dsp/processors/decibels.h"
#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

using DDSPEffectProcessorUtilities::NullDDSPEffect;

DDSPEffectProcessor::DDSPEffectProcessor(std::shared_ptr<File::IResourceLoader> loader)
    : DDSPEffectProcessor(std::make_unique<NullDDSPEffect>(), std::move(loader)) {}

// A null effect is replaced by the null implementation, so the rest of the class can use the
// pointer without checking it.
DDSPEffectProcessor::DDSPEffectProcessor(std::unique_ptr<Effect> effect_,
                                         std::shared_ptr<File::IResourceLoader> loader)
    : effect(effect_ ? std::move(effect_) : std::make_unique<NullDDSPEffect>()),
      parameterSet(DDSPEffectProcessorUtilities::createParameters()),
      resourceLoader(std::move(loader)),
      delayedDry(2, 0) {}

void DDSPEffectProcessor::applyParameters(
    const DDSPEffectProcessorUtilities::DDSPParameterSet& set, Effect& effect,
    SmoothedValue& wetGain, SmoothedValue& dryGain, SmoothedValue& wetMix) {
  const auto& p = set.parameters;
  const auto& i = set.indices;
  // The effect takes its values at once, whereas the two gains and the mix only receive new
  // targets and are advanced per sample in render.
  effect.setTranspose(static_cast<float>(p[i.transpose].getIntValue()));
  // A drive of 0 gives about -758.6 dB, which the model clamps to silence.
  effect.setDrive(gainToDecibels(p[i.drive].getPlainValue()));
  effect.setHarmonicMixLevel(p[i.harmonicMixLevel].getPlainValue());
  effect.setNoiseMixLevel(p[i.noiseMixLevel].getPlainValue());
  wetGain.setTargetValue(decibelsToGain(p[i.wetGainDb].getPlainValue()));
  dryGain.setTargetValue(decibelsToGain(p[i.dryGainDb].getPlainValue()));
  wetMix.setTargetValue(p[i.wetMix].getNormalisedValue());
}

void DDSPEffectProcessor::prepare(const PreparationSettings& settings) {
  // An effect that refuses the rate leaves the processor unprepared (silent)
  // and its refusal reaches the caller.
  preparation.reset();
  effect->prepare(settings.sample_rate, settings.maximum_block_length);
  preparation = Preparation{settings.sample_rate, settings.maximum_block_length};
  // A negative block length is treated as 0, since converting it straight to an unsigned size
  // would ask for a huge buffer.
  const auto length = static_cast<std::size_t>(std::max(settings.maximum_block_length, 0));
  monoInput.assign(length, 0.0f);
  effectOutput.assign(length, 0.0f);
  delayedDry.setNumSamples(static_cast<int>(length));
  // The latency is asked for after the effect is prepared, and the dry path is delayed by that
  // amount so that dry and wet line up in the mix.
  for (auto& line : dryDelays) line.setLength(effect->getLatencySamples());
  for (auto* value : {&wetGain, &dryGain, &wetMix}) {
    value->setSampleRate(settings.sample_rate);
    value->setTimeConstantMs(50.0f);
  }
  reset();
}

void DDSPEffectProcessor::reset() {
  for (auto& line : dryDelays) line.clear();
  {
    ScopedTryLock guard(lock);
    // If state handling holds the lock, the effect is left alone and no parameters are applied.
    // Waiting is avoided here as it is in process.
    if (guard.owns()) {
      applyParameters(parameterSet, *effect, wetGain, dryGain, wetMix);
      effect->reset();
    }
  }
  // Jumping to the targets comes after they are set, so playback starts at the current gains
  // instead of gliding from old ones.
  for (auto* value : {&wetGain, &dryGain, &wetMix}) value->skipToTarget();
}

void DDSPEffectProcessor::process(const Core::Block& input, Core::Block& output) {
  // Clearing comes first, so each early return below leaves silence. Parameter changes are applied
  // before those returns too, so a skipped block does not lose them.
  output.audio.clear();
  applyBlockParameterChanges(parameterSet.parameters, input.parameter_changes);
  const int n = input.context.num_samples;
  if (!preparation || n <= 0 || n > preparation->maximumBlockLength) return;
  // The audio thread must not wait for a state call, so a block that meets a held lock is output
  // as silence.
  ScopedTryLock guard(lock);
  if (!guard.owns()) return;
  applyParameters(parameterSet, *effect, wetGain, dryGain, wetMix);
  // The mix writes two output channels and reads n samples of each block.
  if (input.audio.getNumChannels() != 2 || output.audio.getNumChannels() < 2 ||
      input.audio.getNumSamples() < n || output.audio.getNumSamples() < n) {
    return;
  }
  render(input, output, n);
}

void DDSPEffectProcessor::render(const Core::Block& input, Core::Block& output, int n) {
  // Left and right are averaged to one channel for the effect, so the wet signal is the same on
  // both sides; only the dry part keeps its stereo image.
  DSP::averageChannels(input.audio.getChannelPointers(), monoInput.data(), 2, n);
  effect->process(monoInput.data(), n, effectOutput.data());
  for (int c = 0; c < 2; ++c) {
    dryDelays[static_cast<std::size_t>(c)].process(input.audio.getReadPointer(c, 0),
                                                   delayedDry.getWritePointer(c, 0), n);
  }
  const float* dryL = delayedDry.getReadPointer(0, 0);
  const float* dryR = delayedDry.getReadPointer(1, 0);
  float* outL = output.audio.getWritePointer(0, 0);
  float* outR = output.audio.getWritePointer(1, 0);
  for (int i = 0; i < n; ++i) {
    // Each smoothed value is advanced once per sample, outside the left and right sums, so both
    // channels get the same gains and the glide keeps its speed.
    const float m = wetMix.getNextValue();
    const float gw = wetGain.getNextValue();
    const float gd = dryGain.getNextValue();
    const float wet = effectOutput[static_cast<std::size_t>(i)] * gw;
    const float l = dryL[i] * gd;
    const float r = dryR[i] * gd;
    // A mix of 0 gives the dry signal and 1 the wet one. With l at 0.2, wet at 0.6 and m at 0.25
    // the result is 0.3.
    outL[i] = l + m * (wet - l);
    outR[i] = r + m * (wet - r);
  }
}

std::vector<std::uint8_t> DDSPEffectProcessor::getState() {
  nlohmann::json state = parseJsonText(writeProcessorState(parameterSet.parameters));
  std::string effectState;
  {
    // The lock covers only the call on the effect. Parsing and writing the text happen outside it,
    // which keeps the number of silenced blocks low.
    ScopedSpinLock guard(lock);
    effectState = effect->getState();
  }
  state["ddsp_effect_settings"] = parseJsonText(effectState);
  const std::string text = dumpJson(state);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

bool DDSPEffectProcessor::setState(std::vector<std::uint8_t> state) {
  try {
    const nlohmann::json json = parseJson(state);
    // The new effect is built and prepared before the lock is taken, as this can be slow. If
    // either step throws, the current effect is still in place and the call returns false.
    std::unique_ptr<Effect> replacement =
        DDSPEffectProcessorUtilities::buildEffect(json, resourceLoader);
    // Before the first prepare there is no rate to pass on; the later prepare call then handles
    // the new effect.
    if (preparation) {
      replacement->prepare(preparation->sampleRate, preparation->maximumBlockLength);
      // An effect is reset once after prepare before its first block.
      replacement->reset();
    }
    {
      ScopedSpinLock guard(lock);
      std::swap(effect, replacement);
      replacement.reset();  // the old effect goes while the audio thread is kept out
    }
    return readProcessorState(state, parameterSet.parameters);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
