/*
 * Keeps running sums of squares, a peak and a smallest non-zero magnitude across blocks, and
 * converts them to decibels on request. process is where the statistics grow; the accessors first
 * check that a channel and a sample were seen, then go through Rms and Db. All state lives in Impl
 * until reset clears it.
 */
#include "kivo_engine/src/models/audio_metrics/rms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kivo {
namespace AudioMetrics {

struct RMS::Impl {
  int64_t num_samples = 0;
  float left_rms = 0.0f;
  float right_rms = 0.0f;
  float left_sum = 0.0f;
  float right_sum = 0.0f;
  const float epsilon = 1.1920929e-7f;
  int num_channels = 0;
  float peak = 0.0f;
  float minimum = 1.0f;
  // Whether a sample above 0 has set the minimum. Without one (all-zero
  // audio) the minimum is the floor, not the starting value of 1.
  bool minimum_found = false;

  // Clamping, rather than adding epsilon, lets a full-scale value of 1 come out as exactly 0 dB.
  float Db(float value) const { return 20.0f * std::log10(std::max(value, epsilon)); }
  // Divides by num_samples, so callers return early while it is 0.
  float Rms(float sum) const {
    return std::max(std::pow(sum / static_cast<float>(num_samples), 0.5f), epsilon);
  }
};

RMS::RMS() : impl_(std::make_shared<Impl>()) {}
RMS::~RMS() = default;

void RMS::reset() {
  Impl& s = *impl_;
  s.num_samples = 0;
  s.left_sum = s.right_sum = 0.0f;
  s.left_rms = s.right_rms = 0.0f;
  s.num_channels = 0;
  s.peak = 0.0f;
  s.minimum = 1.0f;
  s.minimum_found = false;
}

void RMS::process(const AmAudioBuffer& block) {
  const int64_t channels = block.num_channels();
  if (channels < 1) return;
  Impl& s = *impl_;
  const bool stereo = channels >= 2;
  // The latest block decides the channel count that the accessors go by.
  s.num_channels = stereo ? 2 : 1;
  const float* left = block.channel(0);
  const float* right = stereo ? block.channel(1) : nullptr;
  const int64_t n = block.num_samples();
  for (int64_t i = 0; i < n; ++i) {
    const float a = std::fabs(left[i]);
    const float b = stereo ? std::fabs(right[i]) : a;
    const float high = std::max(a, b);
    // The pair (0.5, 0) has a low of 0 and so leaves the minimum alone, though it can raise the
    // peak.
    const float low = std::min(a, b);
    // num_samples grows only after the loop, so i must be tested too to single out the very first
    // sample.
    if (s.num_samples == 0 && i == 0) {
      s.peak = high;
      s.minimum_found = low > 0.0f;
      s.minimum = s.minimum_found ? low : 1.0f;
    } else {
      s.peak = std::max(high, s.peak);
      if (low > 0.0f) {
        s.minimum = std::min(low, s.minimum);
        s.minimum_found = true;
      }
    }
    s.left_sum += left[i] * left[i];
    if (stereo) s.right_sum += right[i] * right[i];
  }
  s.num_samples += n;
}

float RMS::leftTotal() const {
  Impl& s = *impl_;
  if (s.num_channels == 0 || s.num_samples == 0) return kNoMeasurementDb;
  s.left_rms = s.Rms(s.left_sum);
  return s.Db(s.left_rms);
}

float RMS::rightTotal() const {
  Impl& s = *impl_;
  if (s.num_channels < 2 || s.num_samples == 0) return kNoMeasurementDb;
  s.right_rms = s.Rms(s.right_sum);
  return s.Db(s.right_rms);
}

float RMS::peak() const {
  const Impl& s = *impl_;
  if (s.num_channels == 0 || s.num_samples == 0) return kNoMeasurementDb;
  return s.Db(s.peak);
}

float RMS::minimum() const {
  const Impl& s = *impl_;
  if (s.num_channels == 0 || s.num_samples == 0) return kNoMeasurementDb;
  return s.Db(s.minimum_found ? s.minimum : 0.0f);
}

Results RMS::results() const {
  Results results;
  // Returning an empty map keeps the -300 placeholder out of the results.
  if (impl_->num_channels == 0 || impl_->num_samples == 0) return results;
  ResultEntry levels;
  levels.values.push_back(leftTotal());
  if (impl_->num_channels >= 2) levels.values.push_back(rightTotal());
  ResultEntry peak_entry;
  peak_entry.values = {peak()};
  ResultEntry minimum_entry;
  minimum_entry.values = {minimum()};
  results[kResultRms].push_back(levels);
  results[kResultPeak].push_back(peak_entry);
  results[kResultMinimum].push_back(minimum_entry);
  return results;
}

}  // namespace AudioMetrics
}  // namespace kivo
