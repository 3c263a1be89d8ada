// The engine's hybrid echo canceller "AecModel": per call one block of
// microphone samples and the matching loudspeaker block go through the echo
// canceller front end (delay estimation, realignment, linear canceller); the
// log spectra of its near end, error and echo estimate become the network's
// inputs, the network's mask is applied to the error's spectrum, and one
// block is resynthesised by overlap-add. Outputs: the echo-free block, the
// estimated delay in ms, the three windows, their magnitude spectra and the
// mask.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/aec/aec_front_end.h"
#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/matrix/matrix_float.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

// Statuses of the model beside the decoder's (531 to 533).
constexpr int kAecBadSettings = 611;  // Init: settings the canceller cannot run
constexpr int kAecNoDecoder = 620;    // "Null predict handle."
constexpr int kAecBadInput = 640;     // no input, not float samples, or not two blocks

// The settings of a model built from a model file, in place of the
// `model_param` keys (same meanings and defaults). Input shapes left empty
// are computed as Init computes them.
struct AecModelSettings {
  int fft_len = 320;
  int frame_shift = 160;
  int window_len = 320;
  int pad_type = 1;
  int window_type = 1;
  std::vector<std::string> input_node_names = {"data0", "data1"};
  std::string output_node_name = "Sigmoid_20";
  std::vector<int64_t> input_shapes[2];
  int channels = 3;
  int sample_rate = 16000;
  int mel_dim = 80;
  float fmin = 50.0f;
  float fmax = 22050.0f;
  int bank_mode = 1;
  bool norm = false;
  bool reconstruct_with_complex = true;
};

class AecModel : public BasicModel {
 public:
  AecModel() = default;
  // A model from a model file (a container or a model string of the
  // "model" sub-pack). valid() tells whether it can run: settings refused
  // as Init refuses them, an unreadable file or a network that did not
  // load leave it invalid, and Forward then answers 620.
  AecModel(const AecModelSettings& settings, const std::string& model_path);
  ~AecModel() override = default;

  // The base Init's failure as it is; 611 with one line for settings the
  // front end and the framing disagree on (fft_len must be twice the
  // block, frame_shift the block, the network input three channels).
  int Init(const SubmodelPack& pack) override;
  // inputs[0]: 2 x block float samples, microphone then reference. 0 with
  // the five outputs; 640 (one line, no outputs, nothing consumed) for
  // another input; 620 without a network; a failing network answers its
  // status and no outputs, its block lost but the stream kept aligned
  // (532 too for a mask shorter than the bins).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  bool valid() const { return initialised_; }
  int block_size() const { return block_; }
  int feature_dim() const { return feature_dim_; }
  int warm_up() const { return warm_up_; }
  int forward_count() const { return forward_count_; }
  const std::vector<int64_t>& input_shape(int i) const { return shapes_[i]; }
  const AecFrontEnd* front_end() const { return front_end_.get(); }

 private:
  bool ReadSettings();
  // Everything Init builds from the settings; false (with its line) for
  // settings it refuses.
  bool Build(const AecModelSettings& settings);
  // Magnitudes (and for window 1 the parts kept for resynthesis) of the
  // current frame of window w.
  void Analyse(int w);

  int sample_rate_ = 0;
  int block_ = 0;
  int fft_len_ = 0;
  int frame_shift_ = 0;
  int window_len_ = 0;
  int pad_type_ = 0;
  int window_type_ = 0;
  bool complex_ = true;
  int mel_dim_ = 0;
  int feature_dim_ = 0;
  int bins_ = 0;
  int warm_up_ = 0;
  int forward_count_ = 0;
  bool initialised_ = false;

  std::unique_ptr<AecFrontEnd> front_end_;
  std::vector<float> windows_[3];
  std::vector<float> capture_;
  std::vector<float> render_;
  std::shared_ptr<SpectrumProcessor> spectrum_;
  std::shared_ptr<MelSpectrum> mel_;
  MatrixFloat magnitude_[3];
  MatrixFloat real_;  // or the magnitude to mask, without complex reconstruction
  MatrixFloat imag_;  // or the phase
  std::vector<float> features_[2];
  std::vector<int64_t> shapes_[2];
  std::vector<NamedTensor> network_inputs_;
  std::vector<std::string> output_names_;
  std::vector<std::vector<float>> results_;
  std::vector<float> overlap_;
  Tensor out_[5];
};

}  // namespace kivo
