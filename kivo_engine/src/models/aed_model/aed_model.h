// The clip-level audio event detector "AedModel": log-mel features of a
// whole clip, the network run over overlapping chunks of frames, and the
// largest score of every class over all chunks; with is_pets, the six pet
// classes (527 to 532, the fifth raised to class 43 when that is larger).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

// Statuses of the model.
constexpr int kAedBadSettings = 611;
constexpr int kAedNoDecoder = 620;
constexpr int kAedNoInput = 640;

class AedModel : public BasicModel {
 public:
  AedModel() = default;
  // A model read from the container file at `path` (its "model" sub-pack's
  // network and decoder) with the settings given here instead of its
  // parameters; window_len 0 means fft_len. When the file cannot be read,
  // or the settings cannot be run, Forward answers 620.
  AedModel(const std::string& path, int fft_len, int frame_shift, int window_len, int pad_type,
           int window_type, int sample_rate, int mel_dim, int chunk_size, int feat_shift,
           int class_num, int nn_type, std::vector<int64_t> input_dims, std::string input_node_name,
           std::string output_node_name, bool is_pets, float max_value, float alpha, float beta,
           double epsilon, float fmin, float fmax, bool duplicate);
  ~AedModel() override = default;

  // The base Init's failure is answered as it is (a model without
  // parameters or without its network could never run); 611 for settings no
  // feature or network input can be made with, among them a pets mapping
  // over fewer than 533 classes and a leading input dimension other than 1
  // (the network would read past the one chunk held), and, with one ERROR
  // line naming it, a network output the decoder knows to hold fewer than
  // class_num values; 615 (one ERROR line) for settings beyond the bounds
  // of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // 0 with one float tensor of class scores, 620 no decoder, 640 no input
  // or no float samples, or the decoder's status (outputs untouched); 532
  // with one ERROR line naming the output when the network answers fewer
  // than class_num scores.
  // A clip of fewer frames than a chunk but more than chunk_size -
  // feat_shift runs one chunk zero-padded to chunk_size frames.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  int chunk_size() const { return chunk_size_; }
  int feat_shift() const { return feat_shift_; }
  int class_num() const { return class_num_; }
  bool is_pets() const { return is_pets_; }

 private:
  void ReadSettings();
  // Whether features and network inputs can be made with the settings.
  bool Usable() const;
  // false, after one ERROR line, when the decoder knows the output to hold
  // fewer than class_num values.
  bool OutputHoldsTheClasses() const;

  int fft_len_ = 0;
  int frame_shift_ = 0;
  int window_len_ = 0;
  int pad_type_ = 0;
  int window_type_ = 0;
  int sample_rate_ = 0;
  int chunk_size_ = 0;
  int feat_shift_ = 0;
  int class_num_ = 0;
  int nn_type_ = 0;
  std::vector<int64_t> input_dims_;
  std::string input_node_name_;
  std::string output_node_name_;
  bool is_pets_ = false;
  bool initialised_ = false;
  MelConfig mel_;
};

}  // namespace kivo
