#include "kivo_engine/src/decoder/decoder_create.h"

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/decoder/ferrolin_decoder.h"

namespace kivo {
namespace {

// Framework names hosts' model files may carry. Only the inference runtime
// is built in; the others answer with the line below and no decoder.
const char* const kUndefinedFrameworks[] = {
    "tflite",
#ifdef KIVO_DECODER_TF_TRT_NAMES
    "tf",     "trt",
#endif
    "onnx",   "torch", "quantized", "mobile_asr_conformer", "mobile_asr_transformer",
};

}  // namespace

std::shared_ptr<BasicDecoder> CreateDecoder(const std::string& decoder_type) {
  if (decoder_type == "ferrolin") return std::make_shared<FerrolinDecoder>();
  if (decoder_type == "xnn") {
    KIVO_LOG(kLogWarning) << "currently not support xnn model load from buffer.\n";
    KIVO_LOG(kLogWarning) << "xnn was undefined.\n";
    return nullptr;
  }
  for (const char* name : kUndefinedFrameworks) {
    if (decoder_type == name) {
      KIVO_LOG(kLogWarning) << name << " was undefined.\n";
      return nullptr;
    }
  }
  if (decoder_type == "none" || decoder_type.empty()) return nullptr;
  KIVO_LOG(kLogWarning) << "undefined decoder type " << decoder_type << ".\n";
  return nullptr;
}

}  // namespace kivo
