// One named logger: its configuration, the message of the statement under
// construction, and the host callback its finished lines are handed to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common_util/log/configuration.h"
#include "common_util/log/level.h"
#include "common_util/log/thread_safe.h"
#include "common_util/log/typed_configurations.h"

namespace kivolog {
namespace base {
class LogBuilder;
}  // namespace base

class Logger : public base::threading::ThreadSafe, public Loggable {
 public:
  // The host's sink: the line text (valid during the call only) and the level.
  using HostCallback = void (*)(const char* line, int level);

  explicit Logger(const std::string& id);
  ~Logger() override;

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Copies configurations into the logger's own list and parses it; the
  // level texts and the logger id are written into the formats here.
  void configure(Configurations& configurations);

  bool enabled(Level level);
  // The same answer without a lock, from the levels the latest configure
  // enabled, for statements inside a process call.
  bool enabledWithoutLock(Level level) const {
    return (enabledLevels_.load(std::memory_order_acquire) & static_cast<uint32_t>(level)) != 0;
  }
  static bool isValidLoggerId(const std::string& id);

  // A single pointer store: statements running at that moment see the old or
  // the new callback. Null removes the callback. The host's swaps go through
  // replaceHostCallback (writer.h), which waits for a delivery in flight.
  void setHostCallback(HostCallback callback) {
    hostCallback_.store(callback, std::memory_order_release);
  }
  HostCallback hostCallback() const { return hostCallback_.load(std::memory_order_acquire); }

  const std::string& id() const { return id_; }
  bool isConfigured() const { return configured_; }
  Configurations* configurations() { return &configurations_; }
  base::TypedConfigurations* typedConfigurations() { return typedConfigurations_.get(); }

  // The message of the statement that holds this logger's lock.
  std::string& textStream() { return textStream_; }

  base::LogBuilder* logBuilder() const { return logBuilder_.get(); }
  void setLogBuilder(std::shared_ptr<base::LogBuilder> builder) { logBuilder_ = std::move(builder); }

  void log(std::ostream& os) const override { os << id_; }

 private:
  void resolveLoggerFormatSpec();

  std::unique_ptr<base::TypedConfigurations> typedConfigurations_;
  std::string id_;
  std::string textStream_;
  bool configured_ = false;
  Configurations configurations_;
  std::shared_ptr<base::LogBuilder> logBuilder_;
  std::atomic<HostCallback> hostCallback_{nullptr};
  std::atomic<uint32_t> enabledLevels_{0};
};

}  // namespace kivolog
