// The per-executor state an executor hands to its model's Forward and
// Finalize: the executor's JSON parameters and the contexts of the models the
// model relies on. Models with settings of their own derive from it and read
// them in Parse.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "kivo_engine/src/engine/json_helpers.h"

namespace kivo {

class SubmodelPack;

class BaseContext {
 public:
  using ReliedContexts = std::map<std::string, std::shared_ptr<BaseContext>>;

  BaseContext() = default;
  virtual ~BaseContext() = default;
  BaseContext(const BaseContext&) = delete;
  BaseContext& operator=(const BaseContext&) = delete;

  // Reads the context's settings once its params are set; `context_data` is
  // the model's context sub-pack. The base context has none: 0.
  virtual int Parse(const SubmodelPack& context_data);

  // May be empty.
  const JsonTree& params() const { return params_; }
  void SetParams(JsonTree params) { params_ = std::move(params); }

  // Relied model name -> its context; an entry may be null (its context
  // could not be built).
  const ReliedContexts& relied_contexts() const { return relied_contexts_; }
  ReliedContexts& relied_contexts() { return relied_contexts_; }

 private:
  JsonTree params_;
  ReliedContexts relied_contexts_;
};

}  // namespace kivo
