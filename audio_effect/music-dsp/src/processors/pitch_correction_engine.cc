/*
 * Runs frame-based pitch correction on one or two channels. Samples pushed into a framer come back
 * as overlapping frames in onFrame, which stores the frame, gets a smoothed correction ratio from
 * the shared nextRatio and lets the corrector rewrite an older frame taken from the history. That
 * delay exists because the tracker reports late and the smoother looks at frames on both sides.
 * The ring buffers for frames, ratios and fundamentals are read at offsets that must agree, or a
 * ratio would land on the wrong frame. Stereo input shares one ratio, derived from the mid signal.
 */
#include "music_dsp/processors/pitch_correction_engine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using MusicDSP::Pitch::PitchDetectorConfig;
using MusicDSP::Pitch::PitchTrackerState;

// A pass of silence long enough to flush the framer, the history and the
// smoother at the tune-to-target sizes.
constexpr std::int32_t kResetFrames = 12;

// Runs in the constructor's initialiser list, so a refused size throws before the buffers that
// depend on it are allocated. The sum is the age in frames of the frame being corrected: 9 retune
// frames and 2 history frames make 11.
std::int32_t checkedHistoryDelay(std::int32_t maxRetuneFrames, const PitchDetectorConfig& config) {
  if (maxRetuneFrames < 0 || maxRetuneFrames > PitchCorrectionProcessorCommon::kMaxRetuneFrames) {
    throw std::invalid_argument("PitchCorrectionProcessor: maxRetuneFrames must be within 0 .. " +
                                std::to_string(PitchCorrectionProcessorCommon::kMaxRetuneFrames));
  }
  if (config.historyFrames > PitchTrackerState::kMaxHistoryFrames) {
    throw std::invalid_argument("PitchCorrectionProcessor: the tracker's history is too deep");
  }
  return maxRetuneFrames + static_cast<std::int32_t>(config.historyFrames);
}

// The configuration is a copy, so the stored one keeps its own rate. A rate of 44100.7 becomes
// 44100, and a NaN fails the first comparison and becomes 0.
std::unique_ptr<PitchTrackerState> makeTracker(std::int32_t frameSize, PitchDetectorConfig config,
                                               double sampleRate) {
  // Truncated toward zero; a rate beyond any int (or NaN) becomes 0, which
  // the rate gate refuses like any other rate it does not take.
  config.sampleRate = sampleRate >= 0.0 && sampleRate < 2147483647.0
                          ? static_cast<std::int32_t>(sampleRate)
                          : 0;
  return std::make_unique<PitchTrackerState>(frameSize, config, 0);
}

}  // namespace

// Some initialisers read other members, and C++ initialises in declaration order: historyDelay
// must be declared before historyIndex, and ratios before fundamentals. Rings hold one slot more
// than their largest look-back. Ratios start at 1, which leaves the pitch alone, and fundamentals
// at NAN, the value used for unvoiced frames.
PitchCorrectionProcessorCommon::PitchCorrectionProcessorCommon(const PitchDetectorConfig& config_,
                                                               std::int32_t maxRetuneFrames_,
                                                               std::int32_t frameSize_,
                                                               std::int32_t hop_)
    : frameSize(frameSize_),
      hop(hop_),
      historyDelay(checkedHistoryDelay(maxRetuneFrames_, config_)),
      maxRetuneFrames(maxRetuneFrames_),
      historyIndex(historyDelay + 1),
      config(config_),
      tracker(makeTracker(frameSize_, config_, config_.sampleRate)),
      smoother(2 * maxRetuneFrames_ + 1),
      retuneFrames(maxRetuneFrames_),
      ratios(static_cast<std::size_t>(maxRetuneFrames_) + 1, 1.0f),
      fundamentals(ratios.size(), NAN),
      ratioIndex(maxRetuneFrames_ + 1),
      sampleRate(config_.sampleRate) {}

void PitchCorrectionProcessorCommon::prepare(const PreparationSettings& context) {
  // Built before the swap, so a refused rate keeps the tracker in place.
  auto fresh = makeTracker(frameSize, config, context.sample_rate);
  // The ratio and fundamental rings are not cleared here; PitchCorrectionProcessor follows up with
  // reset to flush them. The exact rate is kept for nextRatio, while the tracker works with the
  // truncated one.
  tracker = std::move(fresh);
  sampleRate = context.sample_rate;
}

// A value outside 0 to maxRetuneFrames is ignored and the old window stays. The window reaches a
// frames to each side of its centre, so 4 gives a length of 9 and 0 gives a length of 1.
void PitchCorrectionProcessorCommon::setRetuneFrames(std::int32_t a) {
  if (a < 0 || a > maxRetuneFrames) return;
  smoother.setLength(2 * a + 1);
  retuneFrames = a;
}

// Must run exactly once per frame, as it advances the ratio ring and the smoother. The frame has
// to hold frameSize samples, and a negative pitch from the tracker means unvoiced.
float PitchCorrectionProcessorCommon::nextRatio(const float* frame, float* fundamental) {
  const float pitch = tracker->analyseFrame({frame, static_cast<std::size_t>(frameSize)});
  const float raw =
      pitch < 0.0f ? NAN : Instruments::Pitch::Correction::correctionRatio(pitch, settings, heldNotes);
  // An unvoiced frame's NaN drops out of the smoother, so the ratio holds.
  ratioIndex.advance(1);
  // Smoothing works on logarithms so that equal intervals up and down weigh the same: ratios 2 and
  // 0.5 become about 0.693 and -0.693, which centre on 0, a ratio of 1.
  ratios[static_cast<std::size_t>(ratioIndex.back(0))] = std::exp(smoother.process(std::log(raw)));
  // Converts a MIDI note number to cycles per sample: note 69 is 440 Hz, which at 44100 Hz gives
  // about 0.00998. This slot stays NAN for an unvoiced frame, unlike the ratio, which holds.
  fundamentals[static_cast<std::size_t>(ratioIndex.back(0))] =
      pitch < 0.0f ? NAN
                   : static_cast<float>(440.0 * std::exp2((pitch - 69.0) / 12.0) / sampleRate);
  // The pitch reported now is that of the frame maxRetuneFrames newer than
  // the one about to be corrected.
  *fundamental = fundamentals[static_cast<std::size_t>(ratioIndex.back(maxRetuneFrames))];
  // The tracker reports historyFrames late and the smoother is centred a
  // frames back, while the frame about to be corrected is historyFrames +
  // maxRetuneFrames old: the ratio waits the difference.
  return ratios[static_cast<std::size_t>(ratioIndex.back(maxRetuneFrames - retuneFrames))];
}

// The framer's callback captures this, so the object must stay at its address;
// makePitchCorrectionEngine keeps it on the heap for that reason too.
PitchCorrectionProcessorMonoImpl::PitchCorrectionProcessorMonoImpl(const PitchDetectorConfig& config_,
                                                                   std::int32_t maxRetuneFrames_,
                                                                   std::int32_t frameSize_,
                                                                   std::int32_t hop_)
    : PitchCorrectionProcessorCommon(config_, maxRetuneFrames_, frameSize_, hop_),
      corrector(frameSize_, hop_, true),
      framer([this](const float* frame, float* out, int n) { onFrame(frame, out, n); }, frameSize_,
             hop_, 4),
      history(static_cast<std::size_t>(historyDelay) + 1,
              std::vector<float>(static_cast<std::size_t>(frameSize_), 0.0f)) {}

// The new frame goes into the history before the old one is read, because with a historyDelay of 0
// both are the same slot. The pitch is read from the unwindowed samples. Ratio and fundamental
// must be set before processFrame, which works with them.
void PitchCorrectionProcessorMonoImpl::onFrame(const float* frame, float* out, int n) {
  historyIndex.advance(1);
  std::copy(frame, frame + n, history[static_cast<std::size_t>(historyIndex.back(0))].begin());
  float fundamental = NAN;
  corrector.setRatio(nextRatio(framer.unwindowedFrame(), &fundamental));
  corrector.setFundamental(fundamental);
  corrector.processFrame(history[static_cast<std::size_t>(historyIndex.back(historyDelay))].data(),
                         out, n);
}

// Feeds silence along the normal path and throws the output away, so the rings and the smoother
// are overwritten by ordinary frames. At a frame size of 2048 that is 12 * 2048 = 24576 samples.
// Settings and held notes are not cleared.
std::int32_t PitchCorrectionProcessorMonoImpl::reset() {
  const std::int32_t count = kResetFrames * frameSize;
  for (std::int32_t i = 0; i < count; ++i) {
    framer.push(0.0f);
    framer.pop();
  }
  return count;
}

void PitchCorrectionProcessorMonoImpl::process(const float* inLeft, float* outLeft, const float*,
                                               float*, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    // Each push is matched by one pop, so the output has as many samples as the input. The input
    // sample is read before the output is written, which lets both point to the same buffer.
    framer.push(inLeft[i]);
    outLeft[i] = framer.pop();
  }
}

PitchCorrectionProcessorStereoImpl::PitchCorrectionProcessorStereoImpl(
    const PitchDetectorConfig& config_, std::int32_t maxRetuneFrames_, std::int32_t frameSize_,
    std::int32_t hop_)
    : PitchCorrectionProcessorCommon(config_, maxRetuneFrames_, frameSize_, hop_),
      mid(static_cast<std::size_t>(frameSize_), 0.0f),
      corrector(frameSize_, hop_),
      framer([this](const DSP::StereoSample* frame, DSP::StereoSample* out,
                    int n) { onFrame(frame, out, n); },
             frameSize_, hop_, 4),
      history(static_cast<std::size_t>(historyDelay) + 1,
              std::vector<DSP::StereoSample>(static_cast<std::size_t>(frameSize_))) {}

void PitchCorrectionProcessorStereoImpl::onFrame(const DSP::StereoSample* frame,
                                                 DSP::StereoSample* out, int n) {
  historyIndex.advance(1);
  const DSP::StereoSample* unwindowed = framer.unwindowedFrame();
  for (int i = 0; i < n; ++i) {
    // One pitch is tracked for both channels, so left and right are shifted by the same ratio.
    // Samples of 0.4 and 0.2 give 0.3.
    mid[static_cast<std::size_t>(i)] = (unwindowed[i].left + unwindowed[i].right) / 2.0f;
  }
  float fundamental = NAN;
  corrector.setRatio(nextRatio(mid.data(), &fundamental));
  corrector.setFundamental(fundamental);
  std::copy(frame, frame + n, history[static_cast<std::size_t>(historyIndex.back(0))].begin());
  corrector.processFrame(history[static_cast<std::size_t>(historyIndex.back(historyDelay))].data(),
                         out, n);
}

std::int32_t PitchCorrectionProcessorStereoImpl::reset() {
  const std::int32_t count = kResetFrames * frameSize;
  for (std::int32_t i = 0; i < count; ++i) {
    framer.push(DSP::StereoSample{});
    framer.pop();
  }
  return count;
}

void PitchCorrectionProcessorStereoImpl::process(const float* inLeft, float* outLeft,
                                                 const float* inRight, float* outRight,
                                                 std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    // Both inputs are read before either output is written, so a channel may be processed in
    // place.
    framer.push(DSP::StereoSample{inLeft[i], inRight[i]});
    const DSP::StereoSample y = framer.pop();
    outLeft[i] = y.left;
    outRight[i] = y.right;
  }
}

std::unique_ptr<PitchCorrectionProcessorCommon> makePitchCorrectionEngine(
    std::int32_t numChannels, const PitchDetectorConfig& config, std::int32_t maxRetuneFrames,
    std::int32_t frameSize, std::int32_t hop) {
  // Any count other than 1 gets the stereo engine, which works on two channels. An exception from
  // a refused size or configuration passes to the caller.
  if (numChannels == 1) {
    return std::make_unique<PitchCorrectionProcessorMonoImpl>(config, maxRetuneFrames, frameSize,
                                                              hop);
  }
  return std::make_unique<PitchCorrectionProcessorStereoImpl>(config, maxRetuneFrames, frameSize,
                                                              hop);
}

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
