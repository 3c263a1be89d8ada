/*
 * Adds up the squares of left, right and their mid signal block by block, and works out levels
 * only when an accessor asks. process touches just the sums and the count; Measure turns them into
 * RMS values, which Flag compares and Db converts. reset must come between two signals, or their
 * sums run together.
 */
#include "kivo_engine/src/models/audio_metrics/phase_check.h"

#include <cmath>
#include <cstdint>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace AudioMetrics {

struct PhaseCheck::Impl {
  uint64_t num_samples = 0;
  // Float sums: the levels are reported in float dB, and the sums follow.
  float left_sum = 0.0f;
  float right_sum = 0.0f;
  float mid_sum = 0.0f;
  float rms_before = 0.0f;
  float rms_after = 0.0f;
  const float threshold_db = 3.0f;
  // 10^(3 / 20) is about 1.413, so the flag needs the average channel RMS to be 1.413 times the
  // mid RMS.
  const float threshold_ratio = std::pow(10.0f, threshold_db / 20.0f);
  const float epsilon = 1.1920929e-7f;

  // Updates the RMS values from the sums; false when nothing was measured.
  bool Measure() {
    if (num_samples < 1) {
      KIVO_LOG(kLogError) << "ERROR: number of samples not larger than 0.....\n";
      return false;
    }
    const float n = static_cast<float>(num_samples);
    // This averages two RMS values, not two powers: channels at 1 and 0 give 0.5, not 0.707.
    rms_before = (std::pow(left_sum / n, 0.5f) + std::pow(right_sum / n, 0.5f)) / 2.0f;
    rms_after = std::pow(mid_sum / n, 0.5f);
    return true;
  }
  int Flag() const {
    // 0 / 0 is NaN and compares false: a silent pair has no issue.
    return threshold_ratio <= rms_before / rms_after ? 1 : 0;
  }
  float Db(float rms) const { return 20.0f * std::log10(rms + epsilon); }
};

PhaseCheck::PhaseCheck() : impl_(std::make_shared<Impl>()) {}
PhaseCheck::~PhaseCheck() = default;

void PhaseCheck::reset() {
  Impl& s = *impl_;
  s.num_samples = 0;
  s.left_sum = s.right_sum = s.mid_sum = 0.0f;
  s.rms_before = s.rms_after = 0.0f;
}

void PhaseCheck::process(const AmAudioBuffer& block) {
  if (block.num_channels() != 2) return;
  Impl& s = *impl_;
  const float* left = block.channel(0);
  const float* right = block.channel(1);
  const int64_t n = block.num_samples();
  for (int64_t i = 0; i < n; ++i) {
    const float l = left[i];
    const float r = right[i];
    const float mid = (l + r) / 2.0f;
    s.left_sum += l * l;
    s.right_sum += r * r;
    s.mid_sum += mid * mid;
  }
  s.num_samples += static_cast<uint64_t>(n);
}

int PhaseCheck::hasPhaseIssue() const { return impl_->Measure() ? impl_->Flag() : 0; }

float PhaseCheck::rmsBeforeDownmix() const {
  // A failed Measure leaves the RMS at 0, so Db answers the epsilon floor.
  impl_->Measure();
  return impl_->Db(impl_->rms_before);
}

float PhaseCheck::rmsAfterDownmix() const {
  impl_->Measure();
  return impl_->Db(impl_->rms_after);
}

Results PhaseCheck::results() const {
  ResultEntry entry;
  // Each of the three calls measures again, so an unmeasured check logs three lines here.
  entry.values = {static_cast<float>(hasPhaseIssue()), rmsBeforeDownmix(), rmsAfterDownmix()};
  Results results;
  results[kResultPhaseCheck].push_back(entry);
  return results;
}

}  // namespace AudioMetrics
}  // namespace kivo
