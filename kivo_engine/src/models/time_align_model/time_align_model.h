// "TimeAlignModel": the delay between two equally long streams (typically a
// reference signal and the microphone that hears it), with no network.
// Each Forward appends one block of each stream, turns what the buffers
// hold into dB spectrograms, feeds one landmark aligner per stream and
// answers the voted delay in samples.
//
// The answer carries a fixed bias of one hop: a stream B that trails A by d
// frames answers -(d + 1) x frame_shift, so identical streams answer
// -frame_shift (-160 with the defaults). Callers rely on this calibration:
// the delay in samples is -(answer) - frame_shift.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/audio/time_aligner.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

// Forward statuses beside 0.
constexpr int kTimeAlignNoResult = 434;     // no delay voted yet: no output
constexpr int kTimeAlignInputTooLong = 630;  // a block longer than the free buffer space
constexpr int kTimeAlignNoInput = 640;      // no input tensor of float samples
// Init statuses for settings that could never align, and for settings that
// could but would make a block cost unbounded time or memory.
constexpr int kTimeAlignBadSettings = 611;
constexpr int kTimeAlignSettingsBeyondBounds = 615;

// Frames of delay added to every answer (see above).
constexpr int32_t kTimeAlignOffsetBias = 1;

class TimeAlignModel : public BasicModel {
 public:
  TimeAlignModel() = default;
  // The settings without a model description (window_len 0 means fft_len);
  // valid() tells whether they can align.
  TimeAlignModel(int fft_len, int frame_shift, int window_len, int unused, int window_type,
                 int sample_rate, int buffer_size);
  ~TimeAlignModel() override = default;

  // Reads "sample_rate" (16000), "fft_len" (320), "window_len" (320),
  // "frame_shift" (160), "window_type" (1) and "buffer_size" (5 seconds)
  // from model_param; 611 with one ERROR line for settings that could
  // never align, 615 with one for settings beyond the bounds of what a
  // block may cost (a sample_rate above 384000, an fft_len above 16384,
  // more than 1000 frames a second, more than 2^20 bins a second, a
  // buffer_size above 60 seconds, an fft_len of more than 64 hops or whose
  // transform costs more than 1024 a sample, see settings_bounds.h).
  int Init(const SubmodelPack& pack) override;
  // Input: one float tensor, stream A's n samples then stream B's n (an odd
  // last element is not read). 0 with one {1} float tensor holding the
  // delay in samples; 434 while no delay has been voted; 630 with the line
  // "Invalid input len <n>, larger than <room>" when a block does not fit
  // the free buffer space (both blocks are dropped); 640 without a float
  // input. Samples that are not finite are taken as 0.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  bool valid() const { return aligner_a_ != nullptr; }
  int sample_rate() const { return sample_rate_; }
  int frame_shift() const { return frame_shift_; }
  int buffer_capacity() const { return capacity_; }
  const TimeAligner* aligner_a() const { return aligner_a_.get(); }
  const TimeAligner* aligner_b() const { return aligner_b_.get(); }

 private:
  struct Stream {
    std::vector<float> samples;  // the buffer capacity
    int fill = 0;
    MatrixFloat spectrogram;     // dB, one row per frame
  };

  // 0, 611 or 615, as Init answers.
  int Build(int fft_len, int frame_shift, int window_len, int window_type, int sample_rate,
            int buffer_size);
  // Appends a block that fits; true when a spectrogram came out.
  bool Push(Stream& stream, const float* block, int n);

  int sample_rate_ = 0;
  int fft_len_ = 0;
  int frame_shift_ = 0;
  int capacity_ = 0;
  Stream a_;
  Stream b_;
  std::unique_ptr<SpectrumProcessor> spectrum_;
  std::unique_ptr<TimeAligner> aligner_a_;
  std::unique_ptr<TimeAligner> aligner_b_;
};

}  // namespace kivo
