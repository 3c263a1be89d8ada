// "MssModelTf": a source of a stereo mixture from a network with two inputs
// per chunk of 256 frames: the magnitudes of bins 0 .. N / 2 - 1 of both
// channels, frame-major ((j * B + b) * 2 + h), and the raw waveform frames
// behind those spectra (the separation feature's layout, the two channels
// interleaved: (j * N + k) * 2 + h). The answer, in the spectral order,
// replaces the magnitudes; the top bin keeps the mixture's. Answers the
// separated stereo signal, interleaved, and logs the time of its three
// stages. Not in the trimmed build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/models/separation/separation_model.h"

namespace kivo {

class MssModelTf : public SeparationModel {
 public:
  MssModelTf() = default;
  // Made from a model file outside the engine; the settings are stored
  // only when the file was read, and settings that could never run leave
  // the model without a decoder (every Forward answers 620).
  MssModelTf(const std::string& model_path, int fft_len, int frame_shift, int window_len,
             int pad_type, int window_type, int chunk_size, const std::vector<int32_t>& input_dims,
             const std::vector<int32_t>& input_wav_dims, const std::string& input_node_name,
             const std::string& input_node_wav_name, const std::string& output_node_name);
  ~MssModelTf() override = default;

  // The base initialisation, then "fft_len" (2048), "pad_type" (0),
  // "frame_shift" (512), "window_len" (2048), "window_type" (3),
  // "chunk_size" (256), "input_dims", "input_wav_dims", "input_node_name",
  // "input_node_wav_name" and "output_node_name" (""). 0, or 615 for a
  // chunk_size other than 256 (the waveform frames come in chunks of 256),
  // frame settings that cannot separate, or dims that do not multiply to a
  // chunk's values.
  int Init(const SubmodelPack& pack) override;
  // As MssAccModelTf; the timing lines only on success.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  const std::vector<int64_t>& input_wav_dims() const { return input_wav_dims_; }

 private:
  bool Usable() const;

  std::vector<int64_t> input_wav_dims_;
  std::string input_node_name_;
  std::string input_node_wav_name_;
  std::string output_node_name_;
};

}  // namespace kivo
