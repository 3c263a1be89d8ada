/*
 * Collects input of any block length into overlapping frames and estimates one pitch for each full
 * frame. A frame is decimated, searched for candidate lags, and the likely ones are converted to
 * MIDI notes and tracked against a history of earlier frames. Prepare sizes all buffers and must
 * run first; until then pushSamples just returns the stored estimate. That estimate is -1 after a
 * reset until a frame has been analysed.
 */
#include "music_dsp/instruments/ddsp_pitch_analysis_state.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "common_util/finite_samples.h"
#include "music_dsp/instruments/pitch/pitch_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {
namespace {

// Keeps the analysis at 32 kHz or below for rates up to 128 kHz.
int decimationFactorFor(double sampleRate) {
  // For example, 48000 Hz is halved to 24000 and 96000 Hz is quartered to 24000. Above 128 kHz the
  // factor stays 4, so 192000 Hz is analysed at 48000.
  if (sampleRate <= 32000.0) return 1;
  if (sampleRate <= 64000.0) return 2;
  return 4;
}

}  // namespace

DDSPPitchAnalysisState::DDSPPitchAnalysisState() { Pitch::initF0DetectionConfig(config); }

void DDSPPitchAnalysisState::prepare(double sampleRate_, int frameSize_, int hopSize_) {
  // The negated comparison also refuses NaN. The upper bound keeps the cast to a 32-bit integer
  // below in range.
  if (!(sampleRate_ > 0.0) || !std::isfinite(sampleRate_) || sampleRate_ > 1e7) {
    throw std::invalid_argument("DDSPPitchAnalysisState cannot run at a sample rate of " +
                                std::to_string(sampleRate_) + " Hz");
  }
  if (frameSize_ < kMinFrameSize || frameSize_ > kMaxFrameSize) {
    throw std::invalid_argument(
        "DDSPPitchAnalysisState needs a frame of " + std::to_string(kMinFrameSize) + " to " +
        std::to_string(kMaxFrameSize) + " samples, not " + std::to_string(frameSize_));
  }
  // A hop beyond the frame would skip input the frame never sees.
  if (hopSize_ < 1 || hopSize_ > frameSize_) {
    throw std::invalid_argument("DDSPPitchAnalysisState needs a hop from 1 to the frame size (" +
                                std::to_string(frameSize_) + "), not " + std::to_string(hopSize_));
  }
  // Members change only after all the checks, so refused arguments leave the earlier setup in
  // place.
  sampleRate = sampleRate_;
  frameSize = frameSize_;
  hopSize = hopSize_;
  config.sampleRate = static_cast<std::int32_t>(sampleRate);
  config.frameSize = static_cast<std::uint64_t>(frameSize);
  config.hopSize = static_cast<std::uint64_t>(hopSize);

  decimationFactor = decimationFactorFor(sampleRate);
  decimatedSampleRate = sampleRate / decimationFactor;
  decimatedFrame.assign(static_cast<std::size_t>(frameSize / decimationFactor), 0.0f);
  decimator.setFactorType(decimationFactor);

  const auto ringSize = static_cast<std::size_t>(config.historyFrames + 1);
  history.assign(ringSize, Pitch::Detection::ProbaState(config));
  // The index must wrap at the same size as the history it addresses.
  ringIndex = Pitch::Detection::RingIndex(static_cast<std::int32_t>(ringSize));
  // The analyzer is built for the decimated frame's length, so it is made anew after that buffer
  // is sized.
  analyzer = std::make_unique<Pitch::PitchCandidateAnalyzer>(
      static_cast<int>(decimatedFrame.size()), kMaxTroughs);
  inputFrame.assign(2 * static_cast<std::size_t>(frameSize), 0.0f);
  // Clearing a vector keeps its capacity, so up to kMaxTroughs candidates fit in later frames
  // without reallocation.
  candidatePitches.reserve(kMaxTroughs);
  candidateProbabilities.reserve(kMaxTroughs);
  reset();
}

// With a frame of 1024 and a hop of 256, the first analysis comes after 1024 samples and the next
// after each further 256. A block that completes several frames returns the last estimate.
float DDSPPitchAnalysisState::pushSamples(kivocore::span<const float> samples) {
  if (frameSize == 0) return latestEstimate;  // not prepared
  const auto frame = static_cast<std::size_t>(frameSize);
  const auto hop = static_cast<std::ptrdiff_t>(hopSize);
  while (!samples.empty()) {
    const std::size_t position = static_cast<std::size_t>(writePosition);
    // writePosition is below frameSize here, because the hop is at least 1, so take is never zero
    // and the loop ends.
    const std::size_t take = std::min(samples.size(), frame - position);
    kivocore::copyFiniteSamples(samples.first(take),
                                kivocore::span<float>(inputFrame).subspan(position, take));
    samples = samples.subspan(take);
    writePosition += static_cast<int>(take);
    if (writePosition < frameSize) break;
    latestEstimate = analyseFrame(kivocore::span<const float>(inputFrame).first(frame));
    // The newest frameSize - hopSize samples move to the front to start the next frame. The ranges
    // may overlap, which std::copy permits when the destination starts before the source.
    std::copy(inputFrame.begin() + hop, inputFrame.begin() + frameSize, inputFrame.begin());
    writePosition = frameSize - hopSize;
  }
  return latestEstimate;
}

float DDSPPitchAnalysisState::analyseFrame(kivocore::span<const float> frame) {
  candidatePitches.clear();
  candidateProbabilities.clear();
  if (!analyzer || frame.size() < static_cast<std::size_t>(frameSize)) return -1.0f;
  ++framesAnalysed;
  decimator.process(frame.data(), decimatedFrame.data(), frameSize,
                    static_cast<int>(decimatedFrame.size()));
  analyzer->detectPitchCandidates(decimatedFrame, candidatePitches, candidateProbabilities);
  // The two lists are pairs by index, so both are cut to the shorter length.
  const std::size_t count = std::min(candidatePitches.size(), candidateProbabilities.size());
  candidatePitches.resize(count);
  candidateProbabilities.resize(count);

  Pitch::Detection::keepLikelyCandidates(candidatePitches, candidateProbabilities);
  const auto rate = static_cast<float>(decimatedSampleRate);
  // Lags count decimated samples, hence the decimated rate: a lag of 100 at 24000 Hz is 240 Hz.
  // The list is converted in place, so from here on it holds notes.
  for (float& lag : candidatePitches) lag = Pitch::lagToMidiNote(lag, rate);
  return Pitch::Detection::trackCandidates(history, ringIndex, config, candidatePitches,
                                           candidateProbabilities);
}

void DDSPPitchAnalysisState::reset() {
  std::fill(inputFrame.begin(), inputFrame.end(), 0.0f);
  writePosition = 0;
  latestEstimate = -1.0f;
  framesAnalysed = 0;
  for (Pitch::Detection::ProbaState& state : history) state.clear();
  candidatePitches.clear();
  candidateProbabilities.clear();
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
