// Feeds bytes to the model pack readers as a model string, reads every file
// of every sub-pack and checks that the standalone copy of each sub-pack
// reads back the same files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/common/model_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly the input's bytes, so a read past them is caught.
  const std::vector<char> bytes(data, data + size);
  const char* model = bytes.empty() ? nullptr : bytes.data();
  const kivo::ModelPack pack(model, bytes.size());
  for (const auto& sub : pack.submodels()) {
    for (const auto& file : sub.second.files()) {
      const kivo::FileView view = sub.second.GetFileView(file.first);
      if (view.length != 0 && (view.data < model || view.data + view.length > model + size)) {
        __builtin_trap();  // a listed file outside the bytes held
      }
    }
    sub.second.GetConfigAndModel();
    const std::string alone = pack.GetSubmodel(sub.first);
    if (alone.empty()) continue;
    const kivo::SubmodelPack standalone(alone, 0);
    if (!standalone.valid() || standalone.files().size() != sub.second.files().size()) {
      __builtin_trap();  // the copy must hold the same files
    }
    for (const auto& file : standalone.files()) {
      if (standalone.GetFile(file.first) != sub.second.GetFile(file.first)) __builtin_trap();
    }
  }
  // A single level read at an offset the input picks.
  if (size >= 1) kivo::SubmodelPack(model, bytes.size(), data[0]);
  return 0;
}
