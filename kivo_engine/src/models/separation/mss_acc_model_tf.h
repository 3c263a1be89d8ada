// "MssAccModelTf": the accompaniment of a stereo mixture. Input 0 holds the
// two channels one after the other; each chunk of 256 frames goes to the
// network as the magnitudes of bins 0 .. N / 2 - 1 of both channels,
// bin-major ((b * F + j) * 2 + h), and the answer, in the same order,
// replaces them; the top bin keeps the mixture's. Answers the separated
// stereo signal, interleaved. Takes no timings. Not in the trimmed build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/models/separation/separation_model.h"

namespace kivo {

class MssAccModelTf : public SeparationModel {
 public:
  // The registry's form: empty settings until Init.
  MssAccModelTf() = default;
  // Made from a model file outside the engine; the settings are stored
  // only when the file was read, and settings that could never run leave
  // the model without a decoder (every Forward answers 620).
  MssAccModelTf(const std::string& model_path, int fft_len, int frame_shift, int window_len,
                int pad_type, int window_type, int chunk_size,
                const std::vector<int32_t>& input_dims, const std::string& input_node_name,
                const std::string& output_node_name);
  ~MssAccModelTf() override = default;

  // The base initialisation, then "fft_len" (2048), "pad_type" (0),
  // "frame_shift" (512), "window_len" (2048), "window_type" (3),
  // "chunk_size" (256), "input_dims", "input_node_name" and
  // "output_node_name" (""). 0, or 615 for frame settings that cannot
  // separate or "input_dims" that do not multiply to a chunk's values.
  int Init(const SubmodelPack& pack) override;
  // 620 without a decoder, 640 for an empty input list, 615 when Init
  // refused the settings, 612 when they give no frame, 432 for a network answer of another length
  // than its chunk, the failing network call's status; the output list is
  // then left as it was. 0 with one tensor of 2n interleaved samples.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  const std::string& input_node_name() const { return input_node_name_; }
  const std::string& output_node_name() const { return output_node_name_; }

 private:
  bool Usable() const;

  std::string input_node_name_;
  std::string output_node_name_;
};

}  // namespace kivo
