// "MusicSynthesor": 64,000 samples from four conditioning inputs (pitch,
// latent, family and velocity vectors). The network answers 128 frames of
// 1,024 bins, each a log power and a phase increment (in units of pi); the
// model exponentiates the powers, integrates the increments over time, maps
// both onto the output bins with the host's 1,024 x 1,024 matrix (input 4),
// takes square roots, keeps each bin's phase within half a turn of the
// previous frame's, adds a zero DC bin and resynthesises by weighted
// overlap-add. Forward logs "prepared inputs" and then its elapsed time at
// INFO (the library writes nothing to standard output itself). Absent from
// the trimmed build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class MusicSynthesor : public MusicModel {
 public:
  MusicSynthesor() = default;
  MusicSynthesor(const std::string& model_path, int fft_len, int frame_shift, int window_len,
                 int pad_type, int window_type, int chunk_size,
                 const std::vector<int32_t>& pitch_dims, const std::string& pitch_name,
                 const std::vector<int32_t>& latent_dims, const std::string& latent_name,
                 const std::vector<int32_t>& family_dims, const std::string& family_name,
                 const std::vector<int32_t>& velocity_dims, const std::string& velocity_name,
                 const std::string& output_node_name);
  ~MusicSynthesor() override = default;

  // The base initialisation, then "chunk_size" (1), "fft_len" (2048),
  // "frame_shift" (512), "window_len" (2048), "pad_type" (0), "window_type"
  // (0), the four shapes "input_pitch_dims" ("1"), "input_latent_dims"
  // ("1 256"), "input_family_dims" ("1 11"), "input_velocity_dims" ("1 5")
  // and the names "input_pitch_name" ("Placeholder") .. "output_node_name"
  // ("Generator_1/truediv"). 615 for frame settings that could not give the
  // 1,025 bins the synthesis is made of; otherwise 0.
  int Init(const SubmodelPack& pack) override;
  // 620 without a decoder, 640 for other than five inputs, 612 for inputs
  // shorter than their shapes, a mapping matrix of fewer than 1,024 x 1,024
  // floats or a network answer of fewer than 262,144 values; the failing
  // network call's status. 0 with one float tensor of 64,000 samples.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  static constexpr int kFrames = 128;
  static constexpr int kNetBins = 1024;
  static constexpr int kOutBins = kNetBins + 1;
  static constexpr int64_t kNetValues = int64_t{kFrames} * kNetBins * 2;
  static constexpr int kBufferLen = 127 * 512 + 2048;
  static constexpr int kOutputStart = 3072;
  static constexpr int kOutputLen = kBufferLen - kOutputStart;

  // Step 10 of the synthesis on one bin's phases, frame after frame: each
  // value is brought within pi of the previous adjusted one by at most one
  // turn.
  static void UnwrapPhases(float* phases, int count, int64_t stride);

  const FrameSettings& frame_settings() const { return frame_; }
  int chunk_size() const { return chunk_size_; }
  const std::vector<int64_t>& pitch_dims() const { return pitch_dims_; }
  const std::vector<int64_t>& latent_dims() const { return latent_dims_; }
  const std::vector<int64_t>& family_dims() const { return family_dims_; }
  const std::vector<int64_t>& velocity_dims() const { return velocity_dims_; }
  const std::string& output_node_name() const { return output_node_name_; }

 private:
  bool SettingsFit() const;

  int chunk_size_ = 0;
  FrameSettings frame_{};
  std::vector<int64_t> pitch_dims_;
  std::vector<int64_t> latent_dims_;
  std::vector<int64_t> family_dims_;
  std::vector<int64_t> velocity_dims_;
  std::string pitch_name_;
  std::string latent_name_;
  std::string family_name_;
  std::string velocity_name_;
  std::string output_node_name_;
};

}  // namespace kivo
