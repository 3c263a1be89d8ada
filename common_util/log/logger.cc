/*
 * Configures a logger by keeping its own copy of the settings, parsing them and publishing the
 * enabled levels as one bit mask. The parsed settings are null until the first configure, and
 * enabled answers false until then.
 */
#include "common_util/log/logger.h"

#include <cstring>

#include "common_util/log/crash_handler.h"
#include "common_util/log/log_builder.h"

namespace kivolog {
namespace {

bool listsDiffer(const Configurations& a, const Configurations& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.list()[i] != b.list()[i]) return true;
  }
  return false;
}

}  // namespace

Logger::Logger(const std::string& id) : id_(id) {}

Logger::~Logger() { base::debug::forgetCrashReportLogger(this); }

void Logger::configure(Configurations& configurations) {
  configured_ = false;
  std::lock_guard<std::mutex> guard(lock());
  // A logger handed its own list finds no difference, so the list is never copied onto itself.
  if (listsDiffer(configurations_, configurations)) configurations_.copyFrom(&configurations);
  typedConfigurations_ = std::make_unique<base::TypedConfigurations>(&configurations_);
  // Must follow the parse above, which makes new formats that do not yet hold the id.
  resolveLoggerFormatSpec();
  uint32_t levels = 0;
  forEachLevel([this, &levels](Level level) {
    if (typedConfigurations_->enabled(level)) levels |= static_cast<uint32_t>(level);
    return false;
  });
  enabledLevels_.store(levels, std::memory_order_release);
  configured_ = true;
}

void Logger::resolveLoggerFormatSpec() {
  forEachLevel([this](Level level) {
    typedConfigurations_->logFormat(level).resolveLoggerId(id_);
    return false;
  });
}

bool Logger::enabled(Level level) {
  return typedConfigurations_ != nullptr && typedConfigurations_->enabled(level);
}

bool Logger::isValidLoggerId(const std::string& id) {
  static const char kValid[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._";
  for (char c : id) {
    // strchr also finds the terminating zero of kValid, so a zero byte in the id needs its own
    // test.
    if (c == '\0' || std::strchr(kValid, c) == nullptr) return false;
  }
  return true;
}

}  // namespace kivolog
