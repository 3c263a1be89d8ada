// The streaming denoiser "TCNDenoiseModel": per frame of the input's STFT
// it gives the network the magnitude spectrum and the log-mel energies,
// makes a new spectrum from the network's answer (four outputs combined
// into a gain and a noise estimate, or one gain per bin) and resynthesises
// by overlap-add. Every frame the buffered samples allow is made in one
// call; output 0 holds frames x frame_shift samples.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/models/denoise/denoise_stream.h"

namespace kivo {

class TCNDenoiseModel : public BasicModel {
 public:
  TCNDenoiseModel() = default;
  // The model of the container file at `path`, set up from these settings
  // rather than model_param: the four-output form with two named inputs
  // and four named outputs, a mel front end of natural-log energies (floor
  // -1, epsilon 1e-6, HTK scale, triangles linear in Hz). A file that
  // cannot be read or settings no frame can be made with leave the model
  // unusable (Forward answers 620), as does a network output of fewer
  // values than bins (one ERROR line naming it); the network's own load is
  // not checked.
  TCNDenoiseModel(const std::string& path, int capacity, std::vector<std::string> input_names,
                  std::vector<std::string> output_names, int fft_len, int frame_shift,
                  int window_len, int pad_type, int window_type, int mel_dim, float fmin,
                  float fmax, int sample_rate);
  ~TCNDenoiseModel() override = default;

  // The base Init's failure is answered as it is; 611 for settings no
  // frame can be made with (an input_dims that does not hold mel_dim
  // values among them), and with one ERROR line naming it for a network
  // output the decoder knows to hold fewer values than bins; 615 (one
  // ERROR line) for settings beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // 0 with at least one frame, 434 with none (samples kept), 640 no input
  // or no float samples, 630 more samples than the free space, 620 no
  // decoder. A failed network run answers the decoder's status, as does
  // an output with fewer values than bins (532): nothing is appended and
  // the frames of the call are lost, the stream staying aligned. A refusal
  // (620, or such an output) is said in one ERROR line at the first block
  // it meets; later blocks answer the same status without a line.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;
  // The base Reset only: the decoder's state is cleared, the buffers and
  // counters carry on (no new head padding, no new output delay).

  int fft_len() const { return fft_len_; }
  int frame_shift() const { return frame_shift_; }
  int output_delay() const { return output_delay_; }
  bool use_postprocess() const { return use_postprocess_; }
  int frames() const { return frames_; }
  const DenoiseInputBuffer& input_buffer() const { return input_; }

 private:
  struct Settings {
    int64_t capacity = 0;
    int fft_len = 320;
    int frame_shift = 160;
    int window_len = 320;
    int window_type = 1;
    int pad_type = 1;
    int sample_rate = 16000;
    int mel_dim = 80;
    float fmin = 0.0f;
    float fmax = 8000.0f;
    float max_value = -1.0f;
    float alpha = 1.0f;
    float beta = 1.0f;
    double epsilon = 1.0;
    bool duplicate = false;
    bool norm = false;
    bool hz_domain = false;
    int mel_bank_mode = 1;
    bool use_postprocess = true;
    std::vector<std::string> input_names;   // two with use_postprocess, else one
    std::vector<std::string> output_names;  // four with use_postprocess, else one
    std::vector<int64_t> input_dims;        // without use_postprocess
  };

  // 0, 611 for settings no frame can be made with, 615 (logged) for
  // settings beyond the bounds.
  int ReadSettings();
  // Sizes everything for the settings; false for settings no frame can be
  // made with.
  bool Configure(const Settings& settings);
  // false, after one ERROR line, when the decoder knows an output to hold
  // fewer values than bins.
  bool NetworkOutputsFit();
  // The new spectrum of the frame from the network's answer into out_a_,
  // out_b_ (real and imaginary parts, or magnitudes and phases).
  void Combine();

  int sample_rate_ = 0;
  int fft_len_ = 0;
  int frame_shift_ = 0;
  int pad_type_ = 0;
  int mel_dim_ = 0;
  int num_bins_ = 0;
  int frames_ = 0;
  int output_delay_ = 0;
  bool use_postprocess_ = true;
  bool initialised_ = false;
  bool refusal_said_ = false;  // a refusal's line was said: later blocks are quiet

  std::vector<float> log_mel_;
  std::vector<float> magnitudes_;
  DenoiseInputBuffer input_;
  std::vector<float> synthesis_;
  std::vector<float> produced_;  // the call's output samples
  MatrixFloat out_a_;
  MatrixFloat out_b_;

  std::vector<NamedTensor> network_inputs_;
  std::vector<std::string> output_names_;
  std::vector<std::vector<float>> results_;
  Tensor samples_out_;

  std::shared_ptr<MelFeature> mel_;
};

}  // namespace kivo
