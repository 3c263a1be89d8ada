/*
 * Turns audio arriving in blocks of any length into a tracked pitch per overlapping frame. push
 * gathers samples in input_ until a frame is full, has analyseFrame process it, then slides the
 * buffer on by one hop. analyseFrame halves the rate where needed, finds candidate lags, weights
 * them by level, converts them to notes and passes them to the candidate tracker, whose history
 * lives in ring_. A result of -1 means no pitch.
 */
#include "music_dsp/instruments/pitch/pitch_tracker_state.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common_util/finite_samples.h"
#include "music_dsp/instruments/pitch/pitch_functions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {

namespace {

// Frames beyond this would only exhaust memory.
constexpr uint64_t kMaxFrameSize = uint64_t{1} << 20;
// Matches the lower floor in keepLikelyCandidates, so the fallback takes only a candidate that
// passes that floor.
constexpr float kKeptProbability = 1e-8f;

// The hypothesis ring, once the rate has passed the gate and the other
// settings are known to be workable.
std::vector<Detection::ProbaState> checkedRing(uint64_t frameSize,
                                               const PitchDetectorConfig& config) {
  // A negative rate widens to one far outside the allowed six.
  checkPitchDetectorSampleRate(static_cast<uint64_t>(static_cast<int64_t>(config.sampleRate)));
  const uint64_t analysed =
      pitchAnalysisFrameSize(frameSize, static_cast<uint64_t>(config.sampleRate));
  if (frameSize > kMaxFrameSize || analysed < 2) {
    throw std::invalid_argument("PitchTrackerState cannot analyse frames of " +
                                std::to_string(frameSize) + " samples");
  }
  if (config.hopSize == 0 || config.hopSize > frameSize) {
    throw std::invalid_argument("PitchTrackerState needs a hop from 1 to the frame size, not " +
                                std::to_string(config.hopSize));
  }
  if (config.historyFrames > PitchTrackerState::kMaxHistoryFrames) {
    throw std::invalid_argument("PitchTrackerState keeps at most 1024 frames of history, not " +
                                std::to_string(config.historyFrames));
  }
  // One slot more than the history: trackCandidates reads back through historyFrames slots, the
  // one being filled included.
  return std::vector<Detection::ProbaState>(config.historyFrames + 1,
                                            Detection::ProbaState(config));
}

PitchDetectorConfig atAnalysisRate(PitchDetectorConfig config) {
  // Lags are counted in decimated samples, so later conversions need the halved rate: 44100
  // becomes 22050.
  config.sampleRate =
      static_cast<int32_t>(effectivePitchSampleRate(static_cast<uint64_t>(config.sampleRate)));
  return config;
}

}  // namespace

// The time step is halved along with the rate so that times stay in real seconds: a hop of 256 at
// 44100 becomes 128 at 22050, both about 5.8 ms.
PitchTrackerState::PitchTrackerState(const PitchDetectorConfig& config)
    : PitchTrackerState(config.frameSize, config, config.fallbackMode,
                        checkPitchDetectorSampleRate(
                            static_cast<uint64_t>(static_cast<int64_t>(config.sampleRate)))
                            ? config.hopSize / 2
                            : config.hopSize) {}

// A negative size becomes 0, which checkedRing refuses.
PitchTrackerState::PitchTrackerState(int frameSize, const PitchDetectorConfig& config,
                                     int fallbackMode)
    : PitchTrackerState(frameSize < 0 ? 0 : static_cast<uint64_t>(frameSize), config, fallbackMode,
                        frameSize < 0 ? 0 : static_cast<uint64_t>(frameSize) / 4) {}

// The other tracker's config_ already holds the analysis rate, so the new tracker does not
// decimate again. The hop is carried over unchanged and must fit the analysis frame size.
PitchTrackerState::PitchTrackerState(AtAnalysisRateOf other)
    : PitchTrackerState(static_cast<int>(other.tracker.analysisFrameSize_), other.tracker.config_,
                        0) {}

// Members are initialised in declaration order, so ring_ must be declared before ringIndex_, and
// decimated_ before analysisFrameSize_, which read their sizes.
PitchTrackerState::PitchTrackerState(uint64_t frameSize, const PitchDetectorConfig& config,
                                     int fallbackMode, uint64_t timeStep)
    : ring_(checkedRing(frameSize, config)),
      ringIndex_(static_cast<int32_t>(ring_.size())),
      analyzer_(static_cast<int>(
                    pitchAnalysisFrameSize(frameSize, static_cast<uint64_t>(config.sampleRate))),
                kMaxTroughs),
      decimated_(pitchAnalysisFrameSize(frameSize, static_cast<uint64_t>(config.sampleRate)), 0.0f),
      analysisFrameSize_(decimated_.size()),
      config_(atAnalysisRate(config)),
      decimate_(checkPitchDetectorSampleRate(static_cast<uint64_t>(config.sampleRate))),
      frameSize_(frameSize),
      input_(2 * frameSize, 0.0f),
      fallbackMode_(fallbackMode),
      timeStep_(timeStep) {
  // The analyzer appends only while there is spare capacity, so without these reserves it would
  // deliver no candidates. Clearing the vectors keeps the capacity.
  candidatePitches_.reserve(kMaxTroughs);
  candidateProbabilities_.reserve(kMaxTroughs);
}

float PitchTrackerState::analyseFrame(kivocore::span<const float> frame, float* rms) {
  candidatePitches_.clear();
  candidateProbabilities_.clear();
  if (frame.size() < frameSize_) return -1.0f;  // not a frame: nothing is analysed
  kivocore::span<const float> analysed = frame.first(frameSize_);
  if (decimate_) {
    decimateByTwo(analysed, decimated_);
    analysed = decimated_;
  }
  // Measured on the first half of the frame at the input rate, before decimation: 512 samples of a
  // 1024-sample frame.
  const float level = computeRms(frame.first(frameSize_ / 2));
  if (rms != nullptr) *rms = level;
  const float weight = rmsWeight(config_.minRms, level);

  // Lags first, turned into notes below.
  analyzer_.detectPitchCandidates(analysed, candidatePitches_, candidateProbabilities_);
  const size_t count = std::min(candidatePitches_.size(), candidateProbabilities_.size());
  candidatePitches_.resize(count);
  candidateProbabilities_.resize(count);
  const float rate = static_cast<float>(config_.sampleRate);
  for (size_t i = 0; i < count; ++i) {
    // Lowering the probabilities of a quiet frame also shifts weight to the unvoiced hypotheses,
    // which share what the voiced ones leave over.
    candidateProbabilities_[i] *= weight;
    // At 22050 Hz a lag of 50.11 samples is 440 Hz, note 69.
    candidatePitches_[i] = lagToMidiNote(candidatePitches_[i], rate);
  }

  // Taken before the filter below, for the fallback. The strict comparison means a NaN probability
  // cannot win.
  bestRawPitch_ = -1.0f;
  bestRawProbability_ = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    if (candidateProbabilities_[i] > bestRawProbability_) {
      bestRawPitch_ = candidatePitches_[i];
      bestRawProbability_ = candidateProbabilities_[i];
    }
  }

  Detection::keepLikelyCandidates(candidatePitches_, candidateProbabilities_);

  const float tracked = Detection::trackCandidates(ring_, ringIndex_, config_, candidatePitches_,
                                                   candidateProbabilities_);
  // trackCandidates returns the literal -1 for unvoiced, so exact comparison holds. The raw pitch
  // belongs to the current frame, while the tracked one lags by the history.
  if (fallbackMode_ == 1 && tracked == -1.0f && bestRawProbability_ > kKeptProbability) {
    return bestRawPitch_;
  }
  return tracked;
}

float PitchTrackerState::push(kivocore::span<const float> samples, std::vector<TimedPitch>* times) {
  const uint64_t hop = config_.hopSize;
  while (!samples.empty()) {
    // writePosition_ is below frameSize_ here, because each full frame frees at least one sample,
    // so every pass consumes input and the loop ends.
    const size_t take = std::min<size_t>(samples.size(), frameSize_ - writePosition_);
    kivocore::copyFiniteSamples(samples.first(take),
                                kivocore::span<float>(input_).subspan(writePosition_, take));
    samples = samples.subspan(take);
    writePosition_ += take;
    if (writePosition_ < frameSize_) break;
    lastPitch_ = analyseFrame(kivocore::span<const float>(input_).first(frameSize_));
    if (times != nullptr) {
      const double seconds = static_cast<double>(frameCounter_) * static_cast<double>(timeStep_) /
                             static_cast<double>(config_.sampleRate);
      times->emplace_back(static_cast<float>(seconds), lastPitch_);
      ++frameCounter_;
    }
    // With a frame of 1024 and a hop of 256, samples 256 to 1023 move to the front and writing
    // resumes at 768. Copying forwards suits the overlap, as the target starts before the source.
    std::copy(input_.begin() + static_cast<std::ptrdiff_t>(hop),
              input_.begin() + static_cast<std::ptrdiff_t>(frameSize_), input_.begin());
    writePosition_ = frameSize_ - hop;
  }
  // When no frame was completed this is the pitch of an earlier call, or -1 after a reset.
  return lastPitch_;
}

float PitchTrackerState::pushSamples(kivocore::span<const float> samples) {
  return push(samples, nullptr);
}

float PitchTrackerState::pushSamples(const float* samples, int count) {
  if (samples == nullptr) return lastPitch_;
  // A count of -1 stands for one whole frame; other negative counts push nothing.
  const size_t n = count == -1 ? frameSize_ : count < 0 ? 0 : static_cast<size_t>(count);
  return push(kivocore::span<const float>(samples, n), nullptr);
}

float PitchTrackerState::pushSamplesWithTimes(kivocore::span<const float> samples,
                                              std::vector<TimedPitch>* times) {
  return push(samples, times);
}

void PitchTrackerState::reset() {
  std::fill(input_.begin(), input_.end(), 0.0f);
  std::fill(decimated_.begin(), decimated_.end(), 0.0f);
  writePosition_ = 0;
  lastPitch_ = -1.0f;
  // The ring position can stay where it is, since all slots are now empty.
  for (Detection::ProbaState& state : ring_) state.clear();
  candidatePitches_.clear();
  candidateProbabilities_.clear();
}

std::unique_ptr<PitchTrackerState> makePitchTrackerState(const PitchDetectorConfig& config) {
  return std::make_unique<PitchTrackerState>(config);
}

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
