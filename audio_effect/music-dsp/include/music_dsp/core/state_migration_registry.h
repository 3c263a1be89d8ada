// Brings a state text written by an older version of the library up to the
// current format by running the steps registered for every later version.
// A registry serves one read of one state.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "music_dsp/core/version.h"

namespace Quillmar {
namespace MusicDSP {

// Changes the whole state in place.
using StateMigrationStep = std::function<void(nlohmann::json&)>;

class StateMigrationRegistry {
 public:
  // Steps of equal versions run in the order added. Throws the
  // std::invalid_argument of Version::parse for a bad version text.
  void addMigration(const std::string& version, StateMigrationStep step);

  // Runs every step whose version is above the state's "version" (0.0.0 when
  // absent), sets "version" to the library's, and answers the compact text.
  // Answers "" when the text is not JSON, its version does not read, or a
  // step fails; never throws a std::exception.
  std::string migrate(const std::string& state) const;

 private:
  std::multimap<Version::SemanticVersion, StateMigrationStep> steps;
};

}  // namespace MusicDSP
}  // namespace Quillmar
