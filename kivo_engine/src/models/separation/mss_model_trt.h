// "MssModelTrt": a source of a stereo or mono mixture from a network that
// can be told what to separate. Every bin of every frame goes to the
// network, channel-major ((h * F + j) * K + b; mono j * K + b), in chunks of
// 301 frames by default, beside an optional condition vector built from the
// request's JSON parameters: "condition_index" (a multi-hot vector of
// `condition_dim` values) or, without it, "condition_value" (the given
// non-negative weights followed by zeros). Answers the separated signal
// (stereo interleaved, or mono) and logs the time of its three stages. Not
// in the trimmed build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/separation/separation_model.h"

namespace kivo {

class MssModelTrt : public SeparationModel {
 public:
  MssModelTrt() = default;
  // Made from a model file outside the engine: stereo, no condition. The
  // settings are stored only when the file was read, and settings that
  // could never run leave the model without a decoder (every Forward
  // answers 620).
  MssModelTrt(const std::string& model_path, int fft_len, int frame_shift, int window_len,
              int pad_type, int window_type, int chunk_size, const std::vector<int32_t>& input_dims,
              const std::vector<std::string>& input_node_name, const std::string& output_node_name);
  ~MssModelTrt() override = default;

  // The base initialisation, then "fft_len" (2048), "pad_type" (1),
  // "frame_shift" (441), "window_len" (2048), "window_type" (1),
  // "chunk_size" (301), "input_dims", "input_node_name" (whitespace-
  // separated: the magnitude input, then the condition input),
  // "output_node_name" (""), "channel_num" (2) and "condition_dim" (-1).
  // 0, or 615 for a channel_num other than 1 and 2, a condition_dim above
  // 65536, no input name, frame
  // settings that cannot separate or "input_dims" that do not multiply to a
  // chunk's values.
  int Init(const SubmodelPack& pack) override;
  // 620 without a decoder, 640 for an empty input list, 615 for a
  // channel_num other than 1 and 2, settings Init refused or a condition
  // without a second input name, 233 without a request context, -1 for a bad condition (one ERROR
  // line), 612 when the settings give no frame, 432 for a network answer
  // of another length than its chunk, the failing network call's status;
  // the output list is then left as it was. 0 with one tensor of 2n
  // interleaved samples (mono: n).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  int channel_num() const { return channel_num_; }
  int condition_dim() const { return condition_dim_; }
  const std::vector<std::string>& input_node_name() const { return input_node_name_; }

  // The condition the request's parameters ask for into *vec: 0 with *vec
  // empty when they ask for none, -1 after one ERROR line for a bad one.
  static int BuildCondition(const JsonTree& params, int condition_dim, std::vector<float>* vec);

 private:
  bool Usable() const;

  int condition_dim_ = -1;
  int channel_num_ = 2;
  std::vector<std::string> input_node_name_;
  std::string output_node_name_;
};

}  // namespace kivo
