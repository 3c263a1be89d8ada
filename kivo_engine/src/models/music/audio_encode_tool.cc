/*
 * Initialises through the base class and answers each Forward call with an error code, whatever
 * the input.
 */
#include "kivo_engine/src/models/music/audio_encode_tool.h"

#include "kivo_engine/src/common/log_message.h"

namespace kivo {

int AudioEncodeTool::Init(const SubmodelPack& pack) {
  int status = 0;
  InitBase(pack, &status);
  return status;
}

int AudioEncodeTool::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* /*outputs*/,
                             BaseContext* context) {
  // The input list is checked before the context, so a call lacking both reports the missing
  // input. The context is only compared with null, never read.
  if (inputs.empty()) {
    KIVO_LOG(kLogError) << "No data provided.\n";
    return kMusicNoInput;
  }
  if (context == nullptr) {
    KIVO_LOG(kLogError) << "Input context is invalid\n";
    return kMusicNoContext;
  }
  KIVO_LOG(kLogError) << "mp3 format needs ffmpeg, please open ffmpeg (this library has no mp3 "
                         "encoder: the request cannot be served).\n";
  return kMusicNoMp3Encoder;
}

}  // namespace kivo
