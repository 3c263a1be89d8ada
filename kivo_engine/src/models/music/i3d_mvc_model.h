// "I3dMvcModel": one embedding vector for a short video clip. The network
// takes exactly 79 frames of 224 x 224 pixels of three components, each
// 8-bit component b as b / 256 - 0.5. The host hands over either such a
// clip already cut and scaled (no executor parameters), or raw frames of any
// size with their shape as the executor's JSON parameters [frames, height,
// width]: the model then crops each frame to its centred square, scales it
// to 224 x 224 and cuts or repeats the frames to 79. Absent from the trimmed
// build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class I3dMvcModel : public MusicModel {
 public:
  I3dMvcModel() = default;
  I3dMvcModel(const std::string& model_path, const std::string& input_node_name,
              const std::string& output_node_name);
  ~I3dMvcModel() override = default;

  // The base initialisation, then "input_node_name_" ("input_1:0") and
  // "output_node_name" ("dense_2/Relu:0"). Answers 0.
  int Init(const SubmodelPack& pack) override;
  // Input 0: 8-bit components, frame, row, pixel, component. -1 without a
  // decoder, without an input, or for a shape that is not three positive
  // numbers ("Invalid input video shape info"); 612 for an input shorter
  // than the clip or the shape needs; the failing network call's status.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  static constexpr int64_t kClipFrames = 79;
  static constexpr int kFrameSide = 224;
  static constexpr int64_t kFrameValues = int64_t{kFrameSide} * kFrameSide * 3;
  static constexpr int64_t kClipValues = kClipFrames * kFrameValues;

  const std::string& input_node_name() const { return input_node_name_; }
  const std::string& output_node_name() const { return output_node_name_; }

  // The centred square crop of a height x width frame.
  struct Crop {
    uint32_t side = 0;
    uint32_t top = 0;
    uint32_t left = 0;
  };
  static Crop CentredCrop(uint32_t height, uint32_t width);

 private:
  // The clip buffer from raw frames; a status other than 0 on refusal.
  int BuildClipFromFrames(const Tensor& input, const std::vector<int>& shape,
                          std::vector<float>* clip) const;

  std::string input_node_name_;
  std::string output_node_name_;
};

}  // namespace kivo
