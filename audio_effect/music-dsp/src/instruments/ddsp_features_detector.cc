/*
 * Turns a block of input into per-sample pitch, voicing and level. Construction checks the config
 * and hands the time constants to the two detectors; prepare then sets their rate and sizes the
 * level path. In process both detectors read the same input, and the level is delayed by the pitch
 * detector's latency so that the features line up. Prepare has to come before process, since the
 * scratch buffer it sizes also limits how many samples a call handles.
 */
#include "music_dsp/instruments/ddsp_features_detector.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

// The frame and hop are checked here, where the effect is built, so that an
// effect whose pitch analysis could never run is refused before any prepare.
void checkPitchFraming(const DDSPEffectConfig& config) {
  const int frame = config.pitch_detector_frame_size;
  const int hop = config.pitch_detector_hop_size;
  if (frame < DDSPPitchAnalysisState::kMinFrameSize ||
      frame > DDSPPitchAnalysisState::kMaxFrameSize) {
    throw std::invalid_argument("DDSPFeaturesDetector needs a pitch_detector_frame_size from " +
                                std::to_string(DDSPPitchAnalysisState::kMinFrameSize) + " to " +
                                std::to_string(DDSPPitchAnalysisState::kMaxFrameSize) + ", not " +
                                std::to_string(frame));
  }
  // A hop equal to the frame is allowed and gives frames that do not overlap.
  if (hop < 1 || hop > frame) {
    throw std::invalid_argument(
        "DDSPFeaturesDetector needs a pitch_detector_hop_size from 1 to the "
        "pitch_detector_frame_size " +
        std::to_string(frame) + ", not " + std::to_string(hop));
  }
}

}  // namespace

DDSPFeaturesDetector::DDSPFeaturesDetector(
    std::unique_ptr<IDDSPPitchDetector> pitchDetector_,
    std::unique_ptr<IDDSPAmplitudeDetector> amplitudeDetector_, const DDSPEffectConfig& config_)
    : pitchDetector(std::move(pitchDetector_)),
      amplitudeDetector(std::move(amplitudeDetector_)),
      config(config_) {
  // The pointers are checked before the calls below use them.
  if (!pitchDetector || !amplitudeDetector) {
    throw std::invalid_argument("DDSPFeaturesDetector needs a pitch and an amplitude detector");
  }
  checkPitchFraming(config);
  pitchDetector->setSmoothingTimeConstant(config.pitch_detector_smoothing_time_constant_ms);
  amplitudeDetector->setEnvelopeTimeConstant(config.amp_detector_envelope_time_constant_ms);
}

void DDSPFeaturesDetector::prepare(double sampleRate, int maxBlockSize) {
  pitchDetector->prepare(sampleRate, config.pitch_detector_frame_size,
                         config.pitch_detector_hop_size);
  amplitudeDetector->prepare(sampleRate);
  // This is the only place where the scratch buffer is sized, so process does not allocate it. A
  // negative block size counts as zero.
  levelBuffer.assign(static_cast<std::size_t>(std::max(maxBlockSize, 0)), 0.0f);
  // The latency is read after the pitch detector has been given its frame and hop.
  levelDelay.setLength(pitchDetector->getLatencySamples());
}

void DDSPFeaturesDetector::reset() {
  pitchDetector->reset();
  amplitudeDetector->reset();
  levelDelay.clear();
}

void DDSPFeaturesDetector::process(DDSPFeaturesProcessData& data) {
  // The shortest span sets the length: with spans of 512 and a maxBlockSize of 256, 256 samples
  // are handled and the rest of each output is left untouched.
  const std::size_t n = std::min({data.input.size(), data.voicing.size(), data.pitch.size(),
                                  data.level.size(), levelBuffer.size()});
  const auto input = data.input.first(n);
  pitchDetector->process(input, data.pitch.first(n), data.voicing.first(n));
  const kivocore::span<float> level = kivocore::span<float>(levelBuffer).first(n);
  amplitudeDetector->process(input, level);
  // The undelayed level stays in the scratch buffer; the caller's span receives just the delayed
  // one.
  levelDelay.process(level.data(), data.level.data(), static_cast<int>(n));
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
