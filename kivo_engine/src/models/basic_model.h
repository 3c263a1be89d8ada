// A full engine model: a submodel that also knows the models it relies on,
// its own submodels and its context data. Created by the engine's registry,
// given those by the engine, then initialised. "VadModel" is this class
// itself: parameters and a decoder, and a Forward that does nothing.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "kivo_engine/src/models/basic_submodel.h"

namespace kivo {

class BasicModel : public BasicSubmodel {
 public:
  using ModelMap = std::map<std::string, std::shared_ptr<BasicModel>>;
  using SubmodelMap = std::map<std::string, std::shared_ptr<BasicSubmodel>>;

  BasicModel() = default;

  // Copies the relied models in, moves the submodels and context data in.
  void SetModelData(const ModelMap& relied_models, SubmodelMap submodels,
                    std::string context_data);
  // Clears the decoder's recurrent state, when there is a decoder; 0.
  virtual int Reset();

  const ModelMap& relied_models() const { return relied_models_; }
  const SubmodelMap& submodels() const { return submodels_; }
  // The model pack's "context" sub-pack as a pack of its own; empty when
  // the model XML has no `context`.
  const std::string& context_data() const { return context_data_; }

 protected:
  ModelMap relied_models_;
  SubmodelMap submodels_;
  std::string context_data_;
};

}  // namespace kivo
