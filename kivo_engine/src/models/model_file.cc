#include "kivo_engine/src/models/model_file.h"

#include <exception>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/model_container.h"

namespace kivo {

bool ReadModelFilePack(const std::string& path,
                       const std::function<void(const SubmodelPack&)>& use) {
  // A constructor has no status to answer: whatever goes wrong is logged
  // here and leaves the model as the caller's failure path makes it.
  try {
    // The pack views the string, which stays alive while `use` runs.
    std::string model_string;
    if (ReadModelFile(path, "", kOldModelDecoderFerrolin, &model_string) != 0 ||
        model_string.empty()) {
      return false;  // logged there
    }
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
