#include "kivo_engine/src/models/model_file.h"

#include <exception>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/model_container.h"

namespace kivo {

bool ReadModelFile(const std::string& path, const std::function<void(const SubmodelPack&)>& use) {
  // A constructor has no status to answer: whatever goes wrong is logged
  // here and leaves the model as the caller's failure path makes it.
  try {
    std::string text;
    if (getFileString(path, &text) != 0) return false;  // logged there
    // The pack views the string, which stays alive while `use` runs.
    const std::string model_string = ParseModelString(
        text.data(), static_cast<int64_t>(text.size()), "", kOldModelDecoderFerrolin);
    const ModelPack pack(model_string);
    const SubmodelPack* model = pack.FindSubmodel("model");
    if (model == nullptr) {
      KIVO_LOG(kLogError) << "Model file " << path << " holds no \"model\" pack.\n";
      return false;
    }
    use(*model);
    return true;
  } catch (const std::exception& e) {
    KIVO_LOG(kLogError) << "Failed to load model file " << path << ": " << e.what() << "\n";
  }
  return false;
}

}  // namespace kivo
