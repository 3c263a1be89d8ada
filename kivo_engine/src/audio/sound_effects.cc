#include "kivo_engine/src/audio/sound_effects.h"

#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "common_util/finite_samples.h"
#include "common_util/span.h"
#include "kivo_engine/src/common/log_message.h"

namespace kivo {

// The library object, with read access to the tempo and rate it derives
// from the three settings (the pitch moves between them).
class SoundEffects::Processor : public soundtouch::SoundTouch {
 public:
  double EffectiveTempo() const { return tempo; }
  double EffectiveRate() const { return rate; }
};

namespace {

constexpr double kMaxFactor = 100.0;

bool UsableFactor(double f) { return std::isfinite(f) && f >= 1.0 / kMaxFactor && f <= kMaxFactor; }

}  // namespace

SoundEffects::SoundEffects(int sample_rate, int channels, float tempo_change_percent,
                           float pitch_semitones, int target_sample_rate)
    : channels_(channels), sample_rate_(sample_rate) {
  const double tempo = 1.0 + 0.01 * static_cast<double>(tempo_change_percent);
  const double pitch = std::pow(2.0, static_cast<double>(pitch_semitones) / 12.0);
  const float r = static_cast<float>(sample_rate * 1.0 / target_sample_rate);
  if (sample_rate < 1 || target_sample_rate < 1 || channels < 1 ||
      channels > SOUNDTOUCH_MAX_CHANNELS || !UsableFactor(tempo) || !UsableFactor(pitch) ||
      !UsableFactor(r)) {
    KIVO_LOG(kLogError) << "SoundEffects: unusable settings (rate " << sample_rate << ", channels "
                        << channels << ", tempo " << tempo_change_percent << " %, pitch "
                        << pitch_semitones << " semitones, target rate " << target_sample_rate
                        << ").\n";
    return;
  }
  try {
    auto processor = std::make_unique<Processor>();
    processor->setSampleRate(static_cast<unsigned>(sample_rate));
    processor->setChannels(static_cast<unsigned>(channels));
    processor->setSetting(SETTING_USE_QUICKSEEK, use_quickseek_);
    processor->setSetting(SETTING_USE_AA_FILTER, use_aa_filter_);
    processor->setSetting(SETTING_SEQUENCE_MS, sequence_ms_);
    processor->setSetting(SETTING_SEEKWINDOW_MS, seekwindow_ms_);
    processor->setSetting(SETTING_OVERLAP_MS, overlap_ms_);
    processor->setTempoChange(static_cast<double>(tempo_change_percent));
    processor->setRate(static_cast<double>(r));
    processor->setPitchSemiTones(static_cast<double>(pitch_semitones));
    const float t = static_cast<float>(processor->EffectiveTempo());
    const float rate = static_cast<float>(processor->EffectiveRate());
    output_ratio_ = 1.0f / (t * rate);
    processor_ = std::move(processor);
  } catch (const std::exception& e) {
    KIVO_LOG(kLogError) << "SoundEffects: SoundTouch refused the settings: " << e.what() << "\n";
    processor_.reset();
    output_ratio_ = 0.0f;
  }
}

SoundEffects::~SoundEffects() = default;

void SoundEffects::Reset() {
  if (processor_) processor_->clear();
}

std::vector<float> SoundEffects::Process(const float* samples, int num_samples, bool flush,
                                         bool reserve) {
  std::vector<float> result;
  if (!processor_ || num_samples < 0 || (samples == nullptr && num_samples > 0)) return result;
  const int frames = num_samples / channels_;
  const int block_frames = buffer_size_ / channels_;
  std::vector<float> scratch(static_cast<size_t>(buffer_size_), 0.0f);
  if (reserve) {
    const double expected = std::ceil(static_cast<double>(num_samples) * output_ratio_);
    result.reserve(static_cast<size_t>(expected) + static_cast<size_t>(buffer_size_));
  }
  // The scratch also takes the output: each block is handed over before
  // the next is made finite there.
  auto receive = [&] {
    const unsigned got =
        processor_->receiveSamples(scratch.data(), static_cast<unsigned>(block_frames));
    result.insert(result.end(), scratch.begin(),
                  scratch.begin() + static_cast<std::ptrdiff_t>(got) * channels_);
    return got;
  };
  // Fed a block at a time through the scratch, made finite on the way;
  // SoundTouch's output does not depend on how its input is split. A flush
  // returns everything anyway, so the output is drained as it comes: the
  // library grows its output buffer without slack, and a whole long signal
  // held there would be copied over and over.
  for (int done = 0; done < frames; done += block_frames) {
    const int count = std::min(block_frames, frames - done);
    const size_t floats = static_cast<size_t>(count) * static_cast<size_t>(channels_);
    kivocore::copyFiniteSamples(
        kivocore::span<const float>(samples + static_cast<size_t>(done) * channels_, floats),
        kivocore::span<float>(scratch.data(), floats));
    processor_->putSamples(scratch.data(), static_cast<unsigned>(count));
    if (flush) {
      while (receive() != 0) {
      }
    }
  }
  if (!flush) {
    receive();
    return result;
  }
  while (receive() != 0) {
  }
  processor_->flush();
  // Everything the flush made ready, however many blocks it fills.
  while (receive() != 0) {
  }
  return result;
}

}  // namespace kivo
