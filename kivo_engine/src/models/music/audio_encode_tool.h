// "AudioEncodeTool": stands for encoding audio into MP3. The encoder it
// would need is not part of this library, so after checking its input list
// and its request context it answers every request with 650 and writes no
// output. Not in the trimmed build.
#pragma once

#include <vector>

#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class AudioEncodeTool : public MusicModel {
 public:
  AudioEncodeTool() = default;
  ~AudioEncodeTool() override = default;

  // The base initialisation only; its status is answered.
  int Init(const SubmodelPack& pack) override;
  // 640 "No data provided." for an empty input list, 233 "Input context is
  // invalid" without a context, 650 otherwise; outputs are never touched.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;
};

}  // namespace kivo
