/*
 * Replaces what a model was handed before with new relied models, submodels and context data, and
 * clears the decoder's state on reset.
 */
#include "kivo_engine/src/models/basic_model.h"

#include <utility>

namespace kivo {

void BasicModel::SetModelData(const ModelMap& relied_models, SubmodelMap submodels,
                              std::string context_data) {
  relied_models_ = relied_models;
  submodels_ = std::move(submodels);
  context_data_ = std::move(context_data);
}

int BasicModel::Reset() {
  if (decoder_ != nullptr) decoder_->ResetStates();
  return 0;
}

}  // namespace kivo
