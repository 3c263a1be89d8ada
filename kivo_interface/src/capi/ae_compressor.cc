/*
 * Adapts the dynamics compressor core to the processor interface. The constructor fills a
 * parameter list whose positions are the ParameterIndex values; block changes and setState write
 * to that list, and reset copies it into the core. Bypass is the one value process reads from the
 * list itself, so a new ratio is heard only after the next reset. prepare has to come first,
 * because it supplies the sample rate.
 */
#include "kivo_interface/src/capi/ae_compressor.h"

#include <algorithm>

#include "music_dsp/processors/processor_state.h"

using Quillmar::MusicDSP::Core::Block;
using Quillmar::MusicDSP::Processors::Parameter;
using Quillmar::MusicDSP::Processors::PreparationSettings;
namespace Processors = Quillmar::MusicDSP::Processors;

namespace {

struct FloatParameterRow {
  const char* name;
  float min;
  float max;
  float defaultValue;
  const char* unit;
};

// Indices 1 to 15, in list order; gains, threshold and knee in dB, times in
// seconds.
constexpr FloatParameterRow kFloatParameters[] = {
    {"Pre Gain dB", 0.0f, 100.0f, 0.0f, "dB"},
    {"Threshold", -100.0f, 0.0f, -24.0f, "dB"},
    {"Knee", 0.0f, 40.0f, 30.0f, "dB"},
    {"Ratio", 1.0f, 20.0f, 12.0f, ""},
    {"Attack", 0.0f, 1.0f, 0.003f, "s"},
    {"Release", 0.0f, 1.0f, 0.25f, "s"},
    {"Pre Delay", 0.0f, 1.0f, 0.006f, "s"},
    {"Release Zone 1", 0.0f, 1.0f, 0.09f, "s"},
    {"Release Zone 2", 0.0f, 1.0f, 0.16f, "s"},
    {"Release Zone 3", 0.0f, 1.0f, 0.42f, "s"},
    {"Release Zone 4", 0.0f, 1.0f, 0.98f, "s"},
    {"Post Gain dB", 0.0f, 100.0f, 0.0f, "dB"},
    {"Wet", 0.0f, 1.0f, 1.0f, ""},
    {"Attenuation dB Threshold", 0.0f, 2.0f, 2.0f, "dB"},
    {"Detector Avg Threshold", 0.0f, 1.0f, 1.0f, ""},
};

}  // namespace

AECompressor::AECompressor() : core(std::make_unique<DynamicsCompressorCore>()) {
  Processors::appendBoolParameter(parameters, "Bypass", false);
  // Appending in table order after Bypass gives row i the index i + 1: "Threshold", row 1, lands
  // on kThreshold, which is 2. A row moved without its enumerator would feed the core the wrong
  // value.
  for (const FloatParameterRow& row : kFloatParameters) {
    Processors::appendFloatParameter(parameters, row.name, row.min, row.max, row.defaultValue,
                                     Parameter::ScalingMode::Linear, 1.0f, row.unit);
  }
}

void AECompressor::prepare(const PreparationSettings& settings) {
  // Stored before reset, which reads it to decide whether the core can be set up.
  sampleRate = static_cast<float>(settings.sample_rate);
  reset();
}

float AECompressor::plain(ParameterIndex index) const {
  return parameters[static_cast<std::size_t>(index)].getPlainValue();
}

// The upper bound is 2^31, which a float holds exactly, so the strict comparison keeps the cast in
// reset within int32_t. A NaN rate fails both comparisons.
bool AECompressor::hasUsableRate() const {
  // The core takes the rate as a 32-bit integer.
  return sampleRate >= 1.0f && sampleRate < 2147483648.0f;
}

void AECompressor::reset() {
  if (!hasUsableRate()) return;
  const DynamicsCompressorCore::Settings settings = {
      plain(kPreGainDb),    plain(kThreshold),    plain(kKnee),         plain(kRatio),
      plain(kAttack),       plain(kRelease),      plain(kPreDelay),     plain(kReleaseZone1),
      plain(kReleaseZone2), plain(kReleaseZone3), plain(kReleaseZone4), plain(kPostGainDb),
      plain(kWet)};
  core->setup(static_cast<std::int32_t>(sampleRate), settings, plain(kAttenuationDbThreshold),
              plain(kDetectorAvgThreshold));
}

void AECompressor::process(const Block& input, Block& output) {
  Processors::applyBlockParameterChanges(parameters, input.parameter_changes);
  // The shortest of the three lengths wins: 512, 480 and 512 give 480. A negative length becomes
  // 0, as it would turn into a huge count when cast to size_t below.
  const int n = std::max(0, std::min({input.context.num_samples, input.audio.getNumSamples(),
                                      output.audio.getNumSamples()}));
  if (parameters[kBypass].getNormalisedValue() >= 0.5f) {
    output.audio.copyFrom(&input.audio, n, 0, 0);
    return;
  }
  const auto count = static_cast<std::size_t>(n);
  core->processStereo({input.audio.getChannelPointer(0, 0), count},
                      {input.audio.getChannelPointer(1, 0), count},
                      {output.audio.getChannelPointer(0, 0), count},
                      {output.audio.getChannelPointer(1, 0), count});
}

int AECompressor::getLatencySamples() {
  // A core delay size of 257 is reported as 256 samples.
  return hasUsableRate() ? core->delaySize() - 1 : 0;
}

std::vector<std::uint8_t> AECompressor::getState() {
  return Processors::writeProcessorStateBytes(parameters);
}

bool AECompressor::setState(std::vector<std::uint8_t> state) {
  return Processors::readProcessorState(state, parameters);
}
