// The speech tagging model ("SpeechTaggingAsr073Model",
// "SpeechTaggingAsr079Model", "SpeechTaggingVox133Model": one class, the
// models differ only by network and model_param): one embedding for a
// whole utterance of 16 kHz speech. Features are a Kaldi-style log-mel
// filter bank of the 16-bit scaled samples with a sliding mean removed;
// the network answer is scaled to unit Euclidean norm (output 0), the
// features come back frame by frame (output 1).
//
// The sliding mean ("CMN") runs across the bands of each frame, not across
// time: the trained networks expect exactly that, so it is kept.
#pragma once

#include <string>
#include <vector>

#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/matrix/matrix_float.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

class SpeechTaggingModel : public BasicModel {
 public:
  SpeechTaggingModel() = default;
  // The model of the container file at `path` (its "model" sub-pack's
  // network) with these settings instead of model_param: Kaldi framing by
  // frame_options, whose window_type is the window's. A file that cannot be
  // read, or settings Init would refuse, leave the model unusable: Forward
  // answers 620.
  SpeechTaggingModel(int fft_len, int frame_shift, int window_len, int sample_rate, int mel_dim,
                     float fmin, float fmax, int mel_bank_mode, bool norm, bool hz_domain,
                     const FrameOptions& frame_options, const std::string& path,
                     std::string input_node_name, std::string output_node_name, int cmn_window);

  // The common step (whatever it answers), then sample_rate (611 unless
  // 16000, nothing else read), fft_len (sample_rate / 100 x 25, also the
  // window length), frame_shift (sample_rate / 1000 x 10), dither (0),
  // preemph_coeff (0.97), remove_dc_offset (true), window_type (4), mel_dim
  // (80), fmin (20), fmax (7600), mel_bank_mode (2), norm (false),
  // hz_domain (false), cmn_window (300), input_node_name ("feature") and
  // output_node_name ("embedding"). 611 with an ERROR line for framing or
  // a mel bank that could never be computed, or a cmn_window below 1; 615
  // with one for settings beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // 620 without a decoder, 640 without float input 0; the decoder's code
  // (532 also for an empty answer) with the outputs holding two empty
  // tensors; else 0 with output 0 {E} of norm 1 (a zero answer stays zero)
  // and output 1 {T x M}.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  // The network alone on a ready feature matrix (frames x dims,
  // row-major): its answer scaled to unit norm into *embedding; 620
  // without a decoder.
  int Embed(const std::vector<float>& features, int frames, int dims,
            std::vector<float>* embedding);

  // M x T normalised features (one row per band) of n samples in [-1, 1).
  MatrixFloat Features(const float* samples, int n) const;

  // The sliding mean over the rows of m, as Forward applies it.
  static void SlidingMeanSubtract(MatrixFloat* m, int window);
  // x / |x|; a zero vector stays as it is.
  static void Normalise(std::vector<float>* x);

 private:
  // 0 when the settings can frame a signal, lay out the mel bank and take the
  // sliding mean; else, after one ERROR line, 611 for settings that could never
  // run or 615 for settings beyond the bounds of settings_bounds.h.
  int SettingsStatus() const;

  int sample_rate_ = 16000;
  int fft_len_ = 4000;
  int window_len_ = 4000;  // the fft_len read, on the model_param road
  int frame_shift_ = 160;
  int window_type_ = 4;
  int mel_dim_ = 80;
  float fmin_ = 20.0f;
  float fmax_ = 7600.0f;
  int mel_bank_mode_ = 2;
  bool norm_ = false;
  bool hz_domain_ = false;
  FrameOptions frame_options_;
  int cmn_window_ = 300;
  std::string input_node_name_;
  std::string output_node_name_;
  bool ready_ = false;
};

}  // namespace kivo
