// The process-wide root of the logger: the registry of loggers and the
// dispatch callbacks. Its lock is the global lock held during every dispatch.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "common_util/log/log_dispatch.h"
#include "common_util/log/registered_loggers.h"
#include "common_util/log/thread_safe.h"

namespace kivolog {
namespace base {

// The id of the one logger in use.
constexpr const char* kCoreLoggerId = "KIVO_CORE";

class Storage : NoCopy, public threading::ThreadSafe {
 public:
  // Made on the first call (registering "KIVO_CORE"); null once the
  // runtime's exit handlers have destroyed it.
  static Storage* instance();

  ~Storage() override;

  RegisteredLoggers* registeredLoggers() { return registeredLoggers_.get(); }
  // "KIVO_CORE", registered with the storage and kept until it goes; read
  // without the registry's lock.
  Logger* coreLogger() const { return coreLogger_; }
  std::map<std::string, std::shared_ptr<LogDispatchCallback>>& logDispatchCallbacks() {
    return logDispatchCallbacks_;
  }

 private:
  Storage();

  std::unique_ptr<RegisteredLoggers> registeredLoggers_;
  Logger* coreLogger_ = nullptr;
  std::map<std::string, std::shared_ptr<LogDispatchCallback>> logDispatchCallbacks_;
};

}  // namespace base
}  // namespace kivolog
