// Holds the settings a logger is configured from: one value text per
// (level, configuration type) pair, in the order each pair was first stored.
#pragma once

#include <string>

#include "common_util/log/level.h"
#include "common_util/log/registry.h"
#include "common_util/log/thread_safe.h"

namespace kivolog {

class Configuration : public Loggable {
 public:
  Configuration(Level level, ConfigurationType type, std::string value);
  Configuration(const Configuration&) = default;
  Configuration& operator=(const Configuration&) = default;

  Level level() const { return level_; }
  ConfigurationType configurationType() const { return type_; }
  const std::string& value() const { return value_; }
  void setValue(const std::string& value) { value_ = value; }

  // "<level> <type> = <value>"
  void log(std::ostream& os) const override;

  // Matches an entry by level and type.
  class Predicate {
   public:
    Predicate(Level level, ConfigurationType type) : level_(level), type_(type) {}
    bool operator()(const Configuration* entry) const {
      return entry != nullptr && entry->level() == level_ && entry->configurationType() == type_;
    }

   private:
    Level level_;
    ConfigurationType type_;
  };

 private:
  Level level_;
  ConfigurationType type_;
  std::string value_;
};

class Configurations
    : public base::utils::RegistryWithPred<Configuration, Configuration::Predicate> {
 public:
  Configurations() = default;
  ~Configurations() override = default;

  // A value stored for ALL is copied into every level's own entry at once; a
  // later set for one level overrides it for that level only.
  void set(Level level, ConfigurationType type, const std::string& value);
  void setGlobally(ConfigurationType type, const std::string& value, bool includeAll);
  void unsafeSet(Level level, ConfigurationType type, const std::string& value);
  void unsafeSetGlobally(ConfigurationType type, const std::string& value, bool includeAll);

  // The built-in configuration: every level enabled, three sub-second digits,
  // and the per-level line formats.
  void loadDefaults();

  // Stores every entry of other into this list, in other's order.
  void copyFrom(Configurations* other);
};

}  // namespace kivolog
