// The model registry's creators and the test hook beside it. The engine
// fills its registry from one table (model_registry.cc) when it is built;
// names whose model class is not in this build have no creator and answer
// like any unknown name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/models/basic_submodel.h"

namespace kivo {

using ModelCreator = std::function<std::shared_ptr<BasicModel>()>;
using SubmodelCreator = std::function<std::shared_ptr<BasicSubmodel>()>;

// The names the table registers, in table order (those with a creator in
// this build).
std::vector<std::string> RegisteredModelNames();

// Test hook: engines built after this call also register `creator` under
// `name` (replacing a built-in creator of that name). Process-wide and
// thread-safe; an empty creator removes the name again.
void SetTestModelCreator(const std::string& name, ModelCreator creator);

}  // namespace kivo
