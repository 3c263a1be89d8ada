// Builds executor contexts by the key a model's context XML names
// ("RetargetContext"). Each executor holds its own registry, so a test can
// register a context of its own without touching other executors.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "kivo_engine/src/engine/base_context.h"

namespace kivo {

class ContextRegistry {
 public:
  using Creator = std::function<std::shared_ptr<BaseContext>()>;

  // Holds the built-in contexts.
  ContextRegistry();

  // Adds or replaces the creator under `key`; false (nothing changes) for an
  // empty creator.
  bool Register(const std::string& key, Creator creator);
  bool Has(const std::string& key) const { return creators_.count(key) != 0; }

  // A new context of the kind registered under `key`; null, with one WARNING
  // line, for a key that nothing is registered under (the caller then falls
  // back to a plain BaseContext).
  std::shared_ptr<BaseContext> Create(const std::string& key) const;

 private:
  std::map<std::string, Creator> creators_;
};

}  // namespace kivo
