/*
 * Keeps settings as entries keyed by level and type, where a value set for Level::All is also
 * written to the individual levels. The unsafe methods do the work without locking; set wraps one
 * of them in the lock, and setGlobally, loadDefaults and copyFrom build on set.
 */
#include "common_util/log/configuration.h"

#include <utility>

namespace kivolog {

Configuration::Configuration(Level level, ConfigurationType type, std::string value)
    : level_(level), type_(type), value_(std::move(value)) {}

void Configuration::log(std::ostream& os) const {
  os << levelName(level_) << " " << configurationTypeName(type_) << " = " << value_;
}

void Configurations::unsafeSet(Level level, ConfigurationType type, const std::string& value) {
  Configuration* entry = get(level, type);
  if (entry != nullptr) {
    entry->setValue(value);
  } else {
    addEntry(new Configuration(level, type, value));
  }
  // Passing false keeps the spread from setting Level::All again, which would recurse back here.
  if (level == Level::All) unsafeSetGlobally(type, value, false);
}

void Configurations::unsafeSetGlobally(ConfigurationType type, const std::string& value,
                                       bool includeAll) {
  if (includeAll) unsafeSet(Level::All, type, value);
  forEachLevel([&](Level level) {
    unsafeSet(level, type, value);
    return false;
  });
}

void Configurations::set(Level level, ConfigurationType type, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock());
  unsafeSet(level, type, value);
}

// Each set takes and releases the lock by itself, so call this without holding it; another thread
// may see some levels updated before others.
void Configurations::setGlobally(ConfigurationType type, const std::string& value,
                                 bool includeAll) {
  if (includeAll) set(Level::All, type, value);
  forEachLevel([&](Level level) {
    set(level, type, value);
    return false;
  });
}

void Configurations::loadDefaults() {
  setGlobally(ConfigurationType::Enabled, "true", true);
  setGlobally(ConfigurationType::MillisecondsWidth, "3", true);
  // The general format comes first because it overwrites every level's entry; the level-specific
  // formats after it would otherwise be lost.
  setGlobally(ConfigurationType::Format, "%datetime %level [%logger] %msg", true);
  set(Level::Debug, ConfigurationType::Format, "%datetime %level [%logger] [%func] [%loc] %msg");
  set(Level::Error, ConfigurationType::Format, "%datetime %level [%logger] [%loc] %msg");
  set(Level::Fatal, ConfigurationType::Format, "%datetime %level [%logger] %msg");
  set(Level::Verbose, ConfigurationType::Format, "%datetime %level-%vlevel [%logger] %msg");
  set(Level::Trace, ConfigurationType::Format, "%datetime %level [%logger] [%func] [%loc] %msg");
}

void Configurations::copyFrom(Configurations* other) {
  // Copying from itself would make set wait for the lock already held here. Entries that other
  // lacks are not removed.
  if (other == nullptr || other == this) return;
  std::lock_guard<std::mutex> guard(other->lock());
  for (const Configuration* entry : other->list()) {
    set(entry->level(), entry->configurationType(), entry->value());
  }
}

}  // namespace kivolog
