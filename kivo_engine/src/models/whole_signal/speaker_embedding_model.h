// "SpeakerEmbeddingModel": one speaker embedding for a whole utterance of
// 16 kHz speech. Features are mel energies in decibels, limited to top_db
// below their peak and normalised per band over the utterance; the network
// answer comes back unchanged (output 0) with the features (output 1,
// frame by frame).
//
// The model files swap two keys against the other models: "window_len"
// holds the FFT length and "fft_len" the analysis window length.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/matrix/matrix_float.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

class SpeakerEmbeddingModel : public BasicModel {
 public:
  SpeakerEmbeddingModel() = default;
  // The model of the container file at `path` (its "model" sub-pack's
  // network) with these settings instead of model_param: fft_size is what
  // the files call "window_len" and window_size their "fft_len"; power sets
  // the decibel factor as Init does; frame_options, when given, turns on
  // Kaldi framing with a copy of it. A file that cannot be read, or
  // settings Init would refuse, leave the model unusable: Forward answers
  // 620.
  SpeakerEmbeddingModel(const std::string& path, int fft_size, int window_size, int frame_shift,
                        int sample_rate, int mel_dim, float fmax, float fmin, bool norm,
                        bool hz_domain, bool mean_norm, bool std_norm, float power, int top_db,
                        float ref_value, int pad_type, int window_type, int mel_bank_mode,
                        int filter_mode, std::string input_node_name, std::string output_node_name,
                        const FrameOptions* frame_options = nullptr);

  // The common step (whatever it answers), then the keys; 611 for a
  // sample_rate other than 16000 (nothing else read) and, with an ERROR
  // line, for framing or a mel bank that could never be computed. Kaldi
  // framing (dither, pre-emphasis, DC removal) only when all three of its
  // keys are present. 615 with an ERROR line for settings beyond the
  // bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // 620 without a decoder, 640 without float input 0, the decoder's code
  // (532 also for an empty answer) with the outputs untouched; else 0 with
  // output 0 {E} and output 1 {T x M}.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  // T x M normalised features of n samples (empty without frames).
  MatrixFloat Features(const float* samples, int n) const;

 private:
  // 0 when the settings can frame a signal and lay out the mel bank; else, after
  // one ERROR line, 611 for settings that could never run or 615 for settings
  // beyond the bounds of settings_bounds.h.
  int SettingsStatus() const;

  int sample_rate_ = 16000;
  int fft_size_ = 4000;     // the "window_len" key
  int window_size_ = 4000;  // the "fft_len" key
  int frame_shift_ = 160;
  int mel_dim_ = 80;
  float fmin_ = 20.0f;
  float fmax_ = 7600.0f;
  int mel_bank_mode_ = 2;
  int window_type_ = 4;
  int pad_type_ = 2;
  int filter_mode_ = 0;
  bool norm_ = false;
  bool hz_domain_ = false;
  std::shared_ptr<FrameOptions> frame_options_;
  float power_ = 1.0f;
  int db_factor_ = 10;
  int top_db_ = 80;
  float ref_value_ = 1.0f;
  bool mean_norm_ = true;
  bool std_norm_ = false;
  std::string input_node_name_;
  std::string output_node_name_;
  bool ready_ = false;
};

}  // namespace kivo
