// The streaming speech denoiser "DenoiseModel": per hop of input it makes
// one spectral frame, turns its mel energies into deltas and running
// normalised levels, asks the network for one gain per bin, applies them to
// the frame's spectrum and hands back one hop of resynthesised samples
// (output 0) and the gains (output 1). At most one frame per call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/models/denoise/denoise_stream.h"

namespace kivo {

class DenoiseModel : public BasicModel {
 public:
  DenoiseModel() = default;
  ~DenoiseModel() override = default;

  // The base Init's failure is answered as it is (no parameters are read
  // without a parser, and a network that failed to load could never run);
  // 611 for settings no frame can be made with, 615 (one ERROR line) for
  // settings beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // 0 with a frame, 434 without one (outputs untouched, samples kept), 640
  // no input or no float samples, 630 more samples than the free space,
  // 620 no decoder; a failed network run answers the decoder's status and
  // no output (the frame's hop is lost, the stream stays aligned), as does
  // a network answer with fewer gains than bins (532).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;
  // Empties the buffers and restarts the stream: head padding, initial
  // smoothing and output delay apply again. The running statistics are
  // seeded again by the next frame.
  int Reset() override;

  int initial_frames() const { return initial_frames_; }
  float initial_coefficient() const { return initial_coefficient_; }
  float steady_coefficient() const { return steady_coefficient_; }
  int output_delay() const { return output_delay_; }
  int frames_since_reset() const { return frames_; }
  const DenoiseInputBuffer& input_buffer() const { return input_; }

 private:
  // 0, 611 for settings no frame can be made with, 615 (logged) for
  // settings beyond the bounds.
  int ReadSettings();
  // The frame's network input from its mel energies.
  void UpdateFeatures(const MatrixFloat& mel);

  int fft_len_ = 0;
  int frame_shift_ = 0;
  int window_len_ = 0;
  int window_type_ = 0;
  int pad_type_ = 0;
  int sample_rate_ = 0;
  int mel_dim_ = 0;
  int num_bins_ = 0;
  int chunk_size_ = 0;
  int frames_ = 0;
  int initial_frames_ = 0;
  float initial_coefficient_ = 0.0f;
  float steady_coefficient_ = 0.0f;
  int output_delay_ = 0;
  bool initialised_ = false;

  std::vector<float> log_mel_;
  std::vector<float> previous_;
  std::vector<float> mean_;
  std::vector<float> mean_square_;
  std::vector<float> network_input_;
  DenoiseInputBuffer input_;
  std::vector<float> synthesis_;
  MatrixFloat power_;
  MatrixFloat real_;
  MatrixFloat imag_;

  std::vector<NamedTensor> network_inputs_;
  std::vector<std::string> output_names_;
  std::vector<std::vector<float>> results_;
  Tensor samples_out_;
  Tensor gains_out_;

  std::shared_ptr<SpectrumProcessor> spectrum_;
  std::shared_ptr<MelSpectrum> mel_;
};

}  // namespace kivo
