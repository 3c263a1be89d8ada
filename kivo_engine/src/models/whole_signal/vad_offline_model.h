// "VadOfflineModel": the speech of a whole recording at once. Log-mel
// frames go to a network that answers one speech probability per frame;
// the probabilities become a mask by thresholding, a moving-sum majority
// and gap filling; the answer is either the speech samples (silence cut
// out) or the start and end sample of every speech stretch.
//
// Boundaries sit half a window before the frame's start, so a stretch that
// begins at frame 0 starts at -fft_len / 2 (-200 with the defaults); hosts
// read them as they are, so the value is not clamped.
#pragma once

#include <string>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

class VadOfflineModel : public BasicModel {
 public:
  VadOfflineModel();
  // The model of the container file at `path` (its "model" sub-pack's
  // network) with these settings instead of model_param; window_len 0
  // means fft_len. A file that cannot be read keeps the inline defaults;
  // it, or settings Init would refuse, leave the model unusable: Forward
  // answers 620.
  VadOfflineModel(const std::string& path, int fft_len, int frame_shift, int window_len,
                  int pad_type, int window_type, int sample_rate, int mel_dim,
                  std::vector<int> input_dims, std::string input_node_name,
                  std::string output_node_name, float max_value, float alpha, float beta,
                  double epsilon, float fmin, float fmax, bool duplicate, int bank_mode,
                  bool norm);

  // The common step (whatever it answers), then the model_param keys
  // fft_len (400), pad_type (1), frame_shift (160), window_len (fft_len),
  // window_type (1), sample_rate (16000), mel_dim (128), fmin (40), fmax
  // (8000), max_value (-1), alpha (1), beta (1), epsilon (1e-6), duplicate
  // (true), norm (false), bank_mode (0), input_dims ("1 128"),
  // input_node_name ("feat") and output_node_name ("out"). 611 with an
  // ERROR line for framing or a mel bank that could never be computed, or
  // input_dims of fewer than two positive values or whose first two do not
  // multiply to mel_dim (the network would read past the features); 615
  // with one for
  // settings beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // 620 ("Null predict handle.") without a decoder, 640 without float input
  // 0, the decoder's code (532 for fewer probabilities than frames) with
  // the outputs untouched; else 0 and one float tensor. The executor's
  // "trim_speech" set and not true (nor null) gives boundaries, otherwise
  // the speech samples.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  // The frame mask of the probabilities: "threshold" (0.5; a probability
  // equal to it is speech), a majority over "vad_moving_average_width"
  // frames (8; widths below 1 count as 1) and gap filling over
  // "vad_max_silence_length" frames each side (3; below 0 counts as 0).
  void PostProcess(std::vector<float> probabilities, std::vector<float>* mask,
                   BaseContext* context) const;

 private:
  // 0 when the settings can frame a signal and lay out the mel bank and the
  // network input; else, after one ERROR line, 611 for settings that could never
  // run or 615 for settings beyond the bounds of settings_bounds.h.
  int SettingsStatus() const;

  int fft_len_ = 400;
  int frame_shift_ = 160;
  int window_len_ = 400;
  int pad_type_ = 1;
  int window_type_ = 1;
  int sample_rate_ = 16000;
  MelConfig mel_;
  std::vector<int> input_dims_;
  std::string input_node_name_;
  std::string output_node_name_;
  float threshold_ = 0.5f;
  bool ready_ = false;
};

}  // namespace kivo
