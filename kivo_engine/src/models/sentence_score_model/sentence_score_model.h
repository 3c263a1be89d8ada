// The utterance scorer "SentenceScoreModel": a fixed length of samples
// (cut, or zero-padded), its log-mel features normalised per band by stored
// means and deviations, and the network's answer to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"
#include "kivo_engine/src/models/basic_model.h"

namespace kivo {

// Statuses of the model.
constexpr int kSentenceScoreBadSettings = 611;
constexpr int kSentenceScoreNoDecoder = 620;
constexpr int kSentenceScoreMismatch = 630;
constexpr int kSentenceScoreNoInput = 640;

class SentenceScoreModel : public BasicModel {
 public:
  SentenceScoreModel();
  ~SentenceScoreModel() override = default;

  // 630 when feat_means, feat_stds and mel_dim disagree in count, or a
  // deviation is zero or not finite or a mean not finite (every input of
  // its band would be infinite or not a number); the base Init's failure is answered as it is (a model
  // without parameters or network could never run); 611 for settings no
  // feature can be made with; 615 (one ERROR line) for settings beyond the
  // bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // 0 with one float tensor (a copy of the network's first output), 620 no
  // decoder, 640 no input or no float samples, or the decoder's status
  // (outputs empty). Features of more than chunk_size frames (data_len
  // longer than chunk_size hops) are truncated to the first chunk_size
  // frames, the network's whole input.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  int chunk_size() const { return chunk_size_; }
  int data_len() const { return data_len_; }
  const MelConfig& mel_config() const { return mel_; }
  const std::vector<float>& feat_means() const { return feat_means_; }
  const std::vector<float>& feat_stds() const { return feat_stds_; }
  const std::string& input_node_name() const { return input_node_name_; }
  const std::string& output_node_name() const { return output_node_name_; }

 private:
  MelConfig mel_;
  int fft_len_ = 0;
  int frame_shift_ = 0;
  int window_len_ = 0;
  int pad_type_ = 0;
  int window_type_ = 0;
  int sample_rate_ = 0;
  int chunk_size_ = 0;
  int nn_type_ = 0;
  bool initialised_ = false;
  int data_len_ = 0;
  std::vector<int32_t> input_dims_;
  std::vector<float> feat_means_;
  std::vector<float> feat_stds_;
  std::string input_node_name_;
  std::string output_node_name_;
};

// Whitespace-separated 32-bit floats of the key's text, up to the first
// token that does not read as one; empty when none reads.
std::vector<float> GetFloatVector(const ParamParser& params, const std::string& key);

}  // namespace kivo
