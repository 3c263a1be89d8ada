#include "audio_effect/src/audio_algorithm/f0_detection/f0_tracker.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "common_util/finite_samples.h"
#include "music_dsp/instruments/pitch/pitch_functions.h"
#include "music_dsp/instruments/pitch/pitch_tracker_state.h"

namespace Pitch = Quillmar::MusicDSP::Pitch;

namespace {

constexpr double kHopSeconds = 0.02;
constexpr int kMaxTroughs = Pitch::PitchTrackerState::kMaxTroughs;
// A trough below the lowest searched lag at least this deep is a period, not
// the ripple of a formant...
constexpr float kShortPeriodDepth = 0.2f;
// ...when it is also about as deep as the deepest trough searched, which
// then lies at one of its multiples.
constexpr float kAsDeepMargin = 0.1f;
constexpr float kValleySemitones = 2.0f;

const F0DetectionConfig& checkedHistory(const F0DetectionConfig& config) {
  if (config.historyFrames > Pitch::PitchTrackerState::kMaxHistoryFrames) {
    throw std::invalid_argument("F0Tracker keeps at most 1024 frames of history, not " +
                                std::to_string(config.historyFrames));
  }
  return config;
}

}  // namespace

F0Tracker::Plan F0Tracker::planFor(int32_t sampleRate) {
  // A negative rate widens to one far outside the allowed six.
  const bool halves =
      Pitch::checkPitchDetectorSampleRate(static_cast<uint64_t>(static_cast<int64_t>(sampleRate)));
  Plan plan;
  if (sampleRate == 16000) {
    plan.conversion = Plan::Conversion::kDouble;
    plan.analysisRate = 32000;
  } else if (halves && sampleRate != 32000) {
    plan.conversion = Plan::Conversion::kHalve;
    plan.analysisRate = sampleRate / 2;
  } else {
    plan.conversion = Plan::Conversion::kNone;
    plan.analysisRate = sampleRate;
  }
  const double rate = plan.analysisRate;
  plan.window = static_cast<int>(std::lround(kWindowSeconds * rate));
  // The trough at the lowest pitch's period needs the lag after it.
  plan.frame = plan.window + static_cast<int>(std::ceil(rate / kLowestPitch)) + 2;
  plan.hop = static_cast<int>(std::lround(kHopSeconds * rate));
  plan.minLag = static_cast<int>(std::ceil(rate / kHighestPitchBound));
  const uint64_t frame = static_cast<uint64_t>(plan.frame);
  switch (plan.conversion) {
    case Plan::Conversion::kNone:
      plan.inputFrame = frame;
      break;
    case Plan::Conversion::kHalve:
      plan.inputFrame = 2 * frame + 1;  // output i is complete at input 2i + 2
      break;
    case Plan::Conversion::kDouble:
      plan.inputFrame = (frame + 1) / 2 + kHalfTaps;  // the interpolator looks ahead
      break;
  }
  return plan;
}

F0Tracker::F0Tracker(const F0DetectionConfig& config)
    : plan_(planFor(config.sampleRate)),
      config_(checkedHistory(config)),
      ring_(config.historyFrames + 1, Pitch::Detection::ProbaState(config)),
      ringIndex_(static_cast<int32_t>(ring_.size())),
      analyzer_(plan_.frame, kMaxTroughs, plan_.window, plan_.minLag),
      frame_(static_cast<size_t>(plan_.frame), 0.0f) {
  pitches_.reserve(kMaxTroughs);
  probabilities_.reserve(kMaxTroughs);
  // A Blackman-windowed sinc halfway between the inputs, its gain at 0 Hz
  // made exactly 1.
  float sum = 0.0f;
  for (int k = 0; k < 2 * kHalfTaps; ++k) {
    const double t = k - kHalfTaps + 0.5;
    const double window =
        0.42 + 0.5 * std::cos(M_PI * t / kHalfTaps) + 0.08 * std::cos(2.0 * M_PI * t / kHalfTaps);
    taps_[static_cast<size_t>(k)] = static_cast<float>(std::sin(M_PI * t) / (M_PI * t) * window);
    sum += taps_[static_cast<size_t>(k)];
  }
  for (float& tap : taps_) tap /= sum;
}

void F0Tracker::push(kivocore::span<const float> samples, std::vector<TimedValue>* out) {
  for (const float x : samples) {
    const float sample = kivocore::finiteSample(x);
    const uint64_t index = received_++;
    switch (plan_.conversion) {
      case Plan::Conversion::kNone:
        take(sample, out);
        break;
      case Plan::Conversion::kHalve:
        // 0.25 x[2i] + 0.5 x[2i + 1] + 0.25 x[2i + 2], the pitch detector's
        // own half-band, run across frames.
        if (index % 2 == 1) {
          previous_ = sample;
          break;
        }
        if (index > 0) take(0.25f * older_ + 0.5f * previous_ + 0.25f * sample, out);
        older_ = sample;
        break;
      case Plan::Conversion::kDouble: {
        history_[historyAt_] = sample;
        history_[historyAt_ + 2 * kHalfTaps] = sample;
        historyAt_ = (historyAt_ + 1) % (2 * kHalfTaps);
        // The last 2 x kHalfTaps inputs, oldest first: input m = index -
        // kHalfTaps sits at kHalfTaps - 1, and output 2m + 1 lies halfway
        // to the next.
        if (index < kHalfTaps) break;
        const float* const recent = history_.data() + historyAt_;
        float between = 0.0f;
        for (int k = 0; k < 2 * kHalfTaps; ++k)
          between += taps_[static_cast<size_t>(k)] * recent[k];
        take(recent[kHalfTaps - 1], out);
        take(between, out);
        break;
      }
    }
  }
}

void F0Tracker::take(float y, std::vector<TimedValue>* out) {
  frame_[filled_++] = y;
  if (filled_ < frame_.size()) return;
  analyseFrame(out);
  const size_t hop = static_cast<size_t>(plan_.hop);
  std::copy(frame_.begin() + static_cast<std::ptrdiff_t>(hop), frame_.end(), frame_.begin());
  filled_ = frame_.size() - hop;
}

void F0Tracker::analyseFrame(std::vector<TimedValue>* out) {
  // The analyzer hands out lags; they become pitches in place.
  pitches_.clear();
  probabilities_.clear();
  analyzer_.detectPitchCandidates(frame_, pitches_, probabilities_);
  const size_t count = std::min(pitches_.size(), probabilities_.size());
  pitches_.resize(count);
  probabilities_.resize(count);
  if (periodBelowSearch()) {
    pitches_.clear();
    probabilities_.clear();
  }
  const float rate = static_cast<float>(plan_.analysisRate);
  for (float& lag : pitches_) lag = Pitch::lagToMidiNote(lag, rate);
  mergeValleys();
  Pitch::Detection::keepLikelyCandidates(pitches_, probabilities_);
  const float note =
      Pitch::Detection::trackCandidates(ring_, ringIndex_, config_, pitches_, probabilities_);
  const double seconds = static_cast<double>(frameCounter_++) * plan_.hop / plan_.analysisRate;
  out->emplace_back(static_cast<float>(seconds), note);
}

void F0Tracker::mergeValleys() {
  // Noise breaks the floor of a wide trough into ripples a few lags apart.
  // The candidate probabilities favour the ripple at the smallest lag (the
  // rule that prefers a period to its multiples), which would pull the pitch
  // sharp. One voice has one pitch, and the other troughs of a period lie at
  // its multiples, an octave or a fifth away; so every candidate within two
  // semitones of a deeper one is part of its trough and adds its probability
  // to it. The list comes deepest first.
  size_t kept = 0;
  for (size_t i = 0; i < pitches_.size(); ++i) {
    size_t home = kept;
    for (size_t j = 0; j < kept; ++j) {
      if (std::fabs(pitches_[j] - pitches_[i]) < kValleySemitones) {
        home = j;
        break;
      }
    }
    if (home < kept) {
      probabilities_[home] += probabilities_[i];
      continue;
    }
    pitches_[kept] = pitches_[i];
    probabilities_[kept] = probabilities_[i];
    ++kept;
  }
  pitches_.resize(kept);
  probabilities_.resize(kept);
}

bool F0Tracker::periodBelowSearch() const {
  const std::vector<float>& kept = analyzer_.troughValues();
  if (kept.empty()) return false;
  const float deepest = kept.front();
  const kivocore::span<const float> cmndf = analyzer_.cmndf();
  for (int tau = 2; tau < plan_.minLag; ++tau) {
    const float here = cmndf[static_cast<size_t>(tau)];
    if (here < cmndf[static_cast<size_t>(tau) - 1] && here <= cmndf[static_cast<size_t>(tau) + 1] &&
        here < kShortPeriodDepth && here <= deepest + kAsDeepMargin) {
      return true;
    }
  }
  return false;
}
