// Opens a model container file outside the engine, as the models' from-file
// constructors do: the container's model string read through the engine's
// file reader (its head checked before the rest is read), the model pack it
// holds, and that pack's "model" sub-pack.
#pragma once

#include <functional>
#include <string>

#include "kivo_engine/src/common/model_pack.h"

namespace kivo {

// Runs `use` on the "model" sub-pack of the container file at `path` while
// the pack is held. False, after one ERROR line, when the file cannot be
// read, holds no "model" sub-pack, or reading it (or `use`) throws. Never
// throws.
bool ReadModelFilePack(const std::string& path,
                       const std::function<void(const SubmodelPack&)>& use);

}  // namespace kivo
