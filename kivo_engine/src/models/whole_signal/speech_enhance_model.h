// "SpeechEnhanceModel": a whole recording cleaned in one Forward. The STFT
// magnitudes go to the network in chunks of chunk_size frames (the last
// padded with zero frames); its answer is taken as the enhanced magnitudes,
// or with mul_mag as a mask on the input magnitudes, and the answered
// frames of all chunks are resynthesised together with the input phase, so
// frames overlap-add across chunk seams as inside a chunk: the output has
// the input's length, and a network that answers its input gives the input
// back.
#pragma once

#include <string>
#include <vector>

#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

class SpeechEnhanceModel : public BasicModel {
 public:
  SpeechEnhanceModel() = default;
  // The model of the container file at `path` (its "model" sub-pack's
  // network) with these settings instead of model_param, mul_mag off;
  // window_len 0 means fft_len. A file that cannot be read, or settings
  // Init would refuse, leave the model unusable: Forward answers 620.
  SpeechEnhanceModel(const std::string& path, int fft_len, int frame_shift, int window_len,
                     int pad_type, int window_type, int chunk_size, std::vector<int> input_dims,
                     std::string input_node_name, std::string output_node_name);

  // The common step, then fft_len (1024), pad_type (0), mul_mag (false),
  // frame_shift (512), window_len (1024), window_type (1), chunk_size
  // (128), input_dims ({1, chunk_size, fft_len / 2 + 1}: 1 128 513 by
  // default), input_node_name ("spec_feature") and
  // output_node_name ("crnn/output_spec"). 611 with an ERROR line for
  // framing the spectrum refuses, a chunk_size below 1, or input_dims that
  // do not describe chunk_size x (fft_len / 2 + 1) values (the network
  // would read past the chunk); 615 with one for settings beyond the
  // bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // 620 without a decoder, 640 without float input 0; otherwise one float
  // tensor {S} of the enhanced samples (S the input's length) and the last
  // network status (a failed or short answer in chunk k leaves the samples
  // that the frames of chunks before it finish; a short answer is 532).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

 private:
  // 0 when the settings can frame a signal and feed the network its chunks;
  // else, after one ERROR line, 611 for settings that could never run or 615 for
  // settings beyond the bounds of settings_bounds.h.
  int SettingsStatus() const;

  int fft_len_ = 1024;
  int frame_shift_ = 512;
  int window_len_ = 1024;
  int pad_type_ = 0;
  int window_type_ = 1;
  int chunk_size_ = 128;
  bool mul_mag_ = false;
  std::vector<int> input_dims_;
  std::string input_node_name_;
  std::string output_node_name_;
  bool ready_ = false;
};

}  // namespace kivo
