// Holds every logger by id, creating and configuring a logger on request with
// the built-in default configuration and the shared line builder.
#pragma once

#include <memory>
#include <string>

#include "common_util/log/configuration.h"
#include "common_util/log/log_builder.h"
#include "common_util/log/logger.h"
#include "common_util/log/registry.h"

namespace kivolog {
namespace base {

class RegisteredLoggers : public utils::Registry<Logger> {
 public:
  explicit RegisteredLoggers(std::shared_ptr<LogBuilder> defaultLogBuilder);
  ~RegisteredLoggers() override = default;

  // The logger stored under id; with create, a new one is registered when
  // none is (an invalid id is reported on standard error and answers null).
  Logger* get(const std::string& id, bool create);
  bool has(const std::string& id);

  Configurations* defaultConfigurations() { return &defaultConfigurations_; }

 private:
  std::shared_ptr<LogBuilder> defaultLogBuilder_;
  Configurations defaultConfigurations_;
};

}  // namespace base
}  // namespace kivolog
