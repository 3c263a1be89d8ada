// The process-wide list of DDSP model-pack file names ("<model>_v<major>.
// <minor>.model") that cascades have seen, and the newest file of a model
// within a major version. Names only: no file is opened. No lock: register
// and find from one thread at a time.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

class ModelFileRegistry {
 public:
  static ModelFileRegistry& instance();

  // 0 when the name is a model-pack name (stored, or already there), -1
  // otherwise; never throws.
  int32_t registerFile(const std::string& fileName);
  // The registered file with the greatest minor number from {model, major, 0}
  // on, among the entries of that model; "" when {model, major, 0} is absent.
  std::string findFile(const std::string& modelName, int32_t major) const;

 private:
  using Entry = std::tuple<std::string, int32_t, int32_t>;
  std::set<Entry> entries_;
};
