// Registers a model class under a registry name for the length of a scope,
// so that engines built meanwhile (also through the C interface) create it
// for model XMLs with that `model_key`. Tests and fuzz harnesses only.
//
//   kivo_test::ScopedModelCreator hook("TestModel", [] { return std::make_shared<MyModel>(); });
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "kivo_engine/src/engine/model_registry.h"

namespace kivo_test {

class ScopedModelCreator {
 public:
  ScopedModelCreator(std::string name, kivo::ModelCreator creator) : name_(std::move(name)) {
    kivo::SetTestModelCreator(name_, std::move(creator));
  }
  ~ScopedModelCreator() { kivo::SetTestModelCreator(name_, nullptr); }
  ScopedModelCreator(const ScopedModelCreator&) = delete;
  ScopedModelCreator& operator=(const ScopedModelCreator&) = delete;

 private:
  std::string name_;
};

// A creator of a default-constructed Model.
template <class Model>
kivo::ModelCreator CreatorOf() {
  return [] { return std::make_shared<Model>(); };
}

}  // namespace kivo_test
