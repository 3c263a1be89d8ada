/*
 * Resynthesises audio frame by frame from the voicing, pitch and level detected in the input. A
 * block first goes through the features detector as a whole; then, at each frame start, the
 * features of that one sample go to the model, whose parameters drive the synthesis that fills the
 * frame buffer. The read position carries over between calls, so blocks and frames need not line
 * up. Prepare must come before process and sets the largest block allowed. Each frame also
 * publishes its values for display.
 */
#include "music_dsp/instruments/ddsp_effect.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "music_dsp/core/json_utilities.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

constexpr float kSmallestNormal = 1.1754944e-38f;

// A level of exactly 0 is replaced by the smallest normal float, which gives about -759 dB where
// the logarithm would give minus infinity.
float levelToDecibels(float level) {
  return 20.0f * std::log10(level == 0.0f ? kSmallestNormal : level);
}

// A negative count from the configuration or the host becomes 0, not a huge unsigned size.
std::size_t count(std::int32_t n) { return static_cast<std::size_t>(std::max(n, 0)); }

}  // namespace

DDSPEffect::DDSPEffect(std::unique_ptr<IDDSPFeaturesDetector> featuresDetector_,
                       std::unique_ptr<IDDSPModelProcessor> modelProcessor_,
                       std::unique_ptr<IDDSPSynthesisProcessor> synthesisProcessor_,
                       const DDSPEffectConfig& config_)
    : featuresDetector(std::move(featuresDetector_)),
      modelProcessor(std::move(modelProcessor_)),
      synthesisProcessor(std::move(synthesisProcessor_)),
      config(config_),
      display(std::make_unique<DDSPDisplayDataHolder>(config_.model_num_harmonics,
                                                      config_.model_num_noise_mags)) {
  if (!featuresDetector || !modelProcessor || !synthesisProcessor) {
    throw std::invalid_argument(
        "DDSPEffect needs a features detector, a model processor and a synthesis processor");
  }
  const float fps = config.model_training_frames_per_second;
  // Written as a negated comparison so that NaN is refused too. The rate is a divisor in prepare.
  if (!(fps > 0.0f) || !std::isfinite(fps)) {
    throw std::invalid_argument(
        "DDSPEffect needs a positive model_training_frames_per_second, not " + std::to_string(fps));
  }
  synthParams.harmonicDistribution.assign(count(config.model_num_harmonics), 0.0f);
  synthParams.noiseMagnitudes.assign(count(config.model_num_noise_mags), 0.0f);
}

void DDSPEffect::prepare(double sampleRate_, int maxBlockSize) {
  // Cleared first and set again only at the very end, so if anything below throws, process outputs
  // silence and does not touch half-prepared buffers.
  preparedBlockSize = 0;
  const double length = sampleRate_ / config.model_training_frames_per_second;
  if (!(length >= 1.0) || length > kMaxFrameLength) {
    throw std::invalid_argument(
        "DDSPEffect cannot run at a sample rate of " + std::to_string(sampleRate_) + " Hz: at " +
        std::to_string(config.model_training_frames_per_second) +
        " model_training_frames_per_second its frames would hold " +
        std::to_string(static_cast<long long>(std::isfinite(length) ? length : 0.0)) +
        " samples (1 to " + std::to_string(kMaxFrameLength) + " are usable)");
  }
  sampleRate = sampleRate_;
  // The fraction is dropped: a length of 176.4 samples gives frames of 176.
  frameLength = static_cast<int>(length);
  const std::size_t block = count(maxBlockSize);
  featuresDetector->prepare(sampleRate, static_cast<int>(block));
  voicingBuffer.assign(block, 0.0f);
  pitchBuffer.assign(block, 0.0f);
  levelBuffer.assign(block, 0.0f);
  modelProcessor->prepare(sampleRate);
  synthesisProcessor->prepare(sampleRate, frameLength);
  frameBuffer.resize(static_cast<std::size_t>(frameLength), 0.0f);
  // The owner resets after preparing; until then a shrunk frame must not be
  // read past its end.
  readPosition = std::min(readPosition, frameLength - 1);
  preparedBlockSize = static_cast<int>(block);
}

void DDSPEffect::reset() {
  featuresDetector->reset();
  modelProcessor->reset();
  synthesisProcessor->reset();
  readPosition = 0;
}

int DDSPEffect::getLatencySamples() {
  // A frame is synthesised from the features of its own first sample, so
  // framing adds nothing.
  return featuresDetector->getLatencySamples() + synthesisProcessor->getLatencySamples();
}

void DDSPEffect::setTranspose(float semitones) {
  // A NaN or infinite value is ignored and the previous transposition stays in force.
  if (std::isfinite(semitones)) transposeSemitones = semitones;
}

void DDSPEffect::setDrive(float decibels) {
  // -inf dB (a drive of exactly 0 from a host) is a usable silence.
  if (!std::isnan(decibels)) driveDb = decibels;
}

void DDSPEffect::setHarmonicMixLevel(float gain) { synthesisProcessor->setHarmonicMixLevel(gain); }

void DDSPEffect::setNoiseMixLevel(float gain) { synthesisProcessor->setNoiseMixLevel(gain); }

void DDSPEffect::process(const float* input, int numSamples, float* output) {
  if (numSamples <= 0) return;
  // The feature buffers hold only the prepared size, so a larger block becomes silence. The
  // detector and the read position do not advance for it.
  if (numSamples > preparedBlockSize) {
    std::fill(output, output + numSamples, 0.0f);
    return;
  }
  const auto n = static_cast<std::size_t>(numSamples);
  DDSPFeaturesProcessData features;
  features.input = kivocore::span<const float>(input, n);
  features.voicing = kivocore::span<float>(voicingBuffer).first(n);
  features.pitch = kivocore::span<float>(pitchBuffer).first(n);
  features.level = kivocore::span<float>(levelBuffer).first(n);
  featuresDetector->process(features);
  for (std::size_t i = 0; i < n; ++i) {
    // With frames of 192 samples and a block of 512, frames start at samples 0, 192 and 384. The
    // block ends with the position at 128, so the next one plays 64 more samples before a new
    // frame is made.
    if (readPosition == 0) runFrame(voicingBuffer[i], pitchBuffer[i], levelBuffer[i]);
    output[i] = frameBuffer[static_cast<std::size_t>(readPosition)];
    readPosition = readPosition + 1 < frameLength ? readPosition + 1 : 0;
  }
}

void DDSPEffect::runFrame(float voicing, float pitch, float level) {
  const float inputLevelDb = levelToDecibels(level);
  const bool voiced = voicing > 0.5f;
  // A drive of minus infinity carries through this sum, so the model then gets a level of minus
  // infinity.
  const float modelLevelDb = (inputLevelDb + driveDb) + config.model_input_amp_compensation_db;
  const float modelPitch = pitch + transposeSemitones;
  modelProcessor->process(voiced, modelPitch, modelLevelDb, synthParams);
  synthesisProcessor->process(voiced, synthParams.f0Hz, synthParams, frameBuffer);

  // Taken only after the synthesis is done, as a reader with new data to fetch waits between
  // beginWrite and publish. The time between the two should stay short.
  DDSPDisplayData& shown = display->beginWrite();
  shown.inputLevelDb = inputLevelDb;
  shown.driveDb = driveDb;
  shown.modelLevelDb = modelLevelDb;
  shown.isVoiced = voiced;
  shown.inputPitch = pitch;
  shown.transposeSemitones = transposeSemitones;
  shown.modelPitch = modelPitch;
  shown.f0Hz = synthParams.f0Hz;
  shown.amplitude = synthParams.amplitude;
  // Copies into the slot's existing storage, limited to the shorter of the two sizes, so the slot
  // is neither resized nor overrun if the model changes the length of its vectors.
  std::copy_n(synthParams.harmonicDistribution.begin(),
              std::min(synthParams.harmonicDistribution.size(), shown.harmonicDistribution.size()),
              shown.harmonicDistribution.begin());
  std::copy_n(synthParams.noiseMagnitudes.begin(),
              std::min(synthParams.noiseMagnitudes.size(), shown.noiseMagnitudes.size()),
              shown.noiseMagnitudes.begin());
  display->publish();
}

std::string DDSPEffect::getState() {
  nlohmann::json state = nlohmann::json::object();
  // Both parts arrive as JSON text and are parsed first, so they are nested as values and not as
  // quoted strings.
  state["ddsp_decoder"] = parseJsonText(modelProcessor->getDecoderState());
  state["ddsp_effect_config"] = parseJsonText(writeDDSPEffectConfig(config));
  return dumpJson(state);
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
