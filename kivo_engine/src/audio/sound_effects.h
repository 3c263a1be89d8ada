// Changes the tempo, the pitch and the sample rate of a float signal in one
// pass through SoundTouch: the output holds about output_ratio() samples
// per input sample (per channel), in frames interleaved as the input's.
#pragma once

#include <memory>
#include <vector>

namespace kivo {

class SoundEffects {
 public:
  static constexpr int kBufferSize = 7680;  // floats fetched per receive call
  static constexpr int kUseQuickseek = 0;
  static constexpr int kUseAaFilter = 1;
  static constexpr int kSequenceMs = 40;
  static constexpr int kSeekwindowMs = 15;
  static constexpr int kOverlapMs = 8;

  // Tempo factor 1 + percent / 100, pitch factor 2^(semitones / 12), rate
  // sample_rate / target_sample_rate. Settings SoundTouch could never run
  // (a rate or channel count it refuses, factors that are not finite or lie
  // outside [1/100, 100]) are refused: valid() is false and Process answers
  // nothing.
  SoundEffects(int sample_rate, int channels, float tempo_change_percent, float pitch_semitones,
               int target_sample_rate);
  virtual ~SoundEffects();

  SoundEffects(const SoundEffects&) = delete;
  SoundEffects& operator=(const SoundEffects&) = delete;

  bool valid() const { return processor_ != nullptr; }
  // Expected output samples per input sample: 1 / (tempo x rate) as the
  // library holds them.
  float output_ratio() const { return output_ratio_; }
  int channels() const { return channels_; }
  int sample_rate() const { return sample_rate_; }

  // Feeds num_samples floats (whole interleaved frames; a partial last
  // frame is dropped) and answers what the library has ready: without
  // flush one receive of at most kBufferSize floats, the rest following in
  // later calls; with flush everything ready, then the pipeline's tail and
  // one more receive. reserve pre-sizes the result for the expected output
  // (no sample changes). Samples that are not finite or beyond 96 dB above
  // full scale enter as 0. Null samples with a positive count, or a
  // negative count, answer nothing.
  std::vector<float> Process(const float* samples, int num_samples, bool flush, bool reserve);
  // Drops every sample the library holds; the settings stay.
  void Reset();

 private:
  class Processor;

  const int buffer_size_ = kBufferSize;
  int channels_ = 1;
  const int use_quickseek_ = kUseQuickseek;
  const int use_aa_filter_ = kUseAaFilter;
  const int sequence_ms_ = kSequenceMs;
  const int seekwindow_ms_ = kSeekwindowMs;
  const int overlap_ms_ = kOverlapMs;
  std::unique_ptr<Processor> processor_;
  int sample_rate_ = 24000;
  float output_ratio_ = 0.0f;
};

}  // namespace kivo
