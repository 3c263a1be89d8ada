#include "music_dsp/instruments/ddsp_model_processor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "music_dsp/instruments/sample_playback.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

constexpr double kHighestAudibleHz = 20000.0;

// (clamp(x, low, high) - low) / (high - low), with a NaN taken as low so it
// cannot reach the network's recurrent state.
float scaleToUnit(float x, float low, float high) {
  if (std::isnan(x)) return 0.0f;
  return (std::clamp(x, low, high) - low) / (high - low);
}

double checkedModelSampleRate(const DDSPEffectConfig& config) {
  const float rate = config.model_training_frames_per_second *
                     static_cast<float>(config.model_training_frame_size);
  if (!(rate > 0.0f) || !std::isfinite(rate)) {
    throw std::invalid_argument(
        "DDSPModelProcessor constructed with DDSPEffectConfig whose model sample rate "
        "(model_training_frames_per_second x model_training_frame_size) is not positive.");
  }
  return static_cast<double>(rate);
}

}  // namespace

DDSPModelProcessor::DDSPModelProcessor(std::unique_ptr<IDDSPDecoder> decoder_,
                                       const DDSPEffectConfig& config_)
    : config(config_),
      modelSampleRate(checkedModelSampleRate(config_)),
      decoder(std::move(decoder_)) {
  if (!decoder) throw std::invalid_argument("DDSPModelProcessor constructed without a decoder.");
  const int outputSize = decoder->getOutputSize();
  decoderOutput.assign(static_cast<std::size_t>(std::max(outputSize, 0)), 0.0f);
  const std::int32_t h = config.model_num_harmonics;
  const std::int32_t n = config.model_num_noise_mags;
  const std::int64_t expected = std::int64_t{1} + h + n;
  if (h < 0 || n < 0 || expected != outputSize) {
    throw std::invalid_argument(
        "DDSPModelProcessor constructed with DDSPEffectConfig that does not match "
        "the size of DDSPDecoder output layer.The decoder reports output layer size " +
        std::to_string(outputSize) + ", but the config expects layer output size " +
        std::to_string(expected) + " = 1 (num_amplitudes) + " + std::to_string(h) +
        " (num_harmonics) + " + std::to_string(n) + " (num_noise_mags). Aborting.");
  }
}

void DDSPModelProcessor::prepare(double sampleRate) { hostSampleRate = sampleRate; }

void DDSPModelProcessor::reset() { decoder->reset(); }

std::string DDSPModelProcessor::getDecoderState() { return decoder->getState(); }

float DDSPModelProcessor::scaledSigmoid(float x) {
  const float ln10 = 2.302585093f;
  const float sigmoid = 1.0f / (1.0f + std::exp(-x));
  const float y = 2.0f * std::pow(sigmoid, ln10) + 1e-6f;
  // A NaN from the network takes the floor, so every value stays positive.
  return std::isnan(y) ? 1e-6f : y;
}

void DDSPModelProcessor::process(bool voiced, float pitch, float levelDb, DDSPSynthParams& out) {
  const double f0 = Sampler::midiNoteToFrequency(static_cast<double>(pitch));
  const float scaledLevel = scaleToUnit(levelDb, -80.0f, 0.0f);
  const float scaledPitch = scaleToUnit(pitch, 0.0f, 127.0f);
  // A failed run leaves the previous frame's values, which are used as they are.
  decoder->decode(scaledPitch, scaledLevel, decoderOutput);

  const auto h = static_cast<std::size_t>(config.model_num_harmonics);
  const auto n = static_cast<std::size_t>(config.model_num_noise_mags);
  float* harmonics = decoderOutput.data() + 1;
  float* noise = harmonics + h;
  for (std::size_t j = 0; j < n; ++j) noise[j] += config.model_noise_mags_bias;
  for (float& v : decoderOutput) v = scaledSigmoid(v);

  out.f0Hz = static_cast<float>(f0);
  out.amplitude = decoderOutput[0];
  std::copy_n(harmonics, std::min(h, out.harmonicDistribution.size()),
              out.harmonicDistribution.begin());
  std::copy_n(noise, std::min(n, out.noiseMagnitudes.size()), out.noiseMagnitudes.begin());
  keepHarmonicsBelowLimit(voiced, out.f0Hz, out);
  cutInaudibleNoise(out);
}

void DDSPModelProcessor::keepHarmonicsBelowLimit(bool voiced, float f0,
                                                 DDSPSynthParams& out) const {
  auto& distribution = out.harmonicDistribution;
  // Harmonic i sits at (i + 1) f0; k is the highest index below the limit.
  // Without a positive fundamental no harmonic is below it, and one above
  // the limit gives a negative k: both leave the distribution silent.
  std::int64_t k = -1;
  if (voiced && f0 > 0.0f) {
    const double limit = std::min(modelSampleRate / 2.0, kHighestAudibleHz);
    const double highest = std::floor(limit / static_cast<double>(f0)) - 1.0;
    const double last = static_cast<double>(distribution.size()) - 1.0;
    k = static_cast<std::int64_t>(std::min(last, highest));
  }
  if (k < 0) {
    std::fill(distribution.begin(), distribution.end(), 0.0f);
    return;
  }
  const auto kept = static_cast<std::size_t>(k) + 1;
  float sum = 0.0f;
  for (std::size_t i = 0; i < kept; ++i) sum += distribution[i];
  for (std::size_t i = 0; i < kept; ++i) distribution[i] /= sum;
  std::fill(distribution.begin() + static_cast<std::ptrdiff_t>(kept), distribution.end(), 0.0f);
}

void DDSPModelProcessor::cutInaudibleNoise(DDSPSynthParams& out) const {
  auto& magnitudes = out.noiseMagnitudes;
  const auto n = static_cast<double>(config.model_num_noise_mags);
  // N magnitudes are the bins 0 .. N - 1 of a real spectrum of size 2N - 2
  // at the model rate; a single bin has no spacing and is kept.
  if (n < 2.0) return;
  const double spacing = modelSampleRate / (2.0 * n - 2.0);
  const double highestAudible = std::min(hostSampleRate / 2.0, kHighestAudibleHz);
  double first = std::floor(highestAudible / spacing);
  // Before prepare (or for a rate that is not a number) nothing is audible.
  if (!(first > 0.0)) first = 0.0;
  first = std::min(first, static_cast<double>(magnitudes.size()));
  std::fill(magnitudes.begin() + static_cast<std::ptrdiff_t>(first), magnitudes.end(), 0.0f);
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
