/*
 * Looks loggers up by id and makes missing ones on request, with lookup and insertion under one
 * lock so that two callers cannot both create the same id. An existing logger is returned as it
 * is, without being configured again.
 */
#include "common_util/log/registered_loggers.h"

#include <cstdio>

namespace kivolog {
namespace base {

RegisteredLoggers::RegisteredLoggers(std::shared_ptr<LogBuilder> defaultLogBuilder)
    : defaultLogBuilder_(std::move(defaultLogBuilder)) {
  defaultConfigurations_.loadDefaults();
}

Logger* RegisteredLoggers::get(const std::string& id, bool create) {
  std::lock_guard<std::mutex> guard(lock());
  Logger* logger = utils::Registry<Logger>::get(id);
  if (logger != nullptr || !create) return logger;
  if (!Logger::isValidLoggerId(id)) {
    std::fprintf(stderr,
                 "ASSERTION FAILURE FROM LOGGING (LINE: 35) [validId] WITH MESSAGE "
                 "\"Invalid logger ID [%s]. Not registering this logger.\"\n",
                 id.c_str());
    return nullptr;
  }
  auto fresh = std::make_unique<Logger>(id);
  fresh->configure(defaultConfigurations_);
  fresh->setLogBuilder(defaultLogBuilder_);
  // Ownership passes to the registry only now; had configure thrown, the unique_ptr would have
  // freed the logger.
  logger = fresh.release();
  addEntry(id, logger);
  return logger;
}

bool RegisteredLoggers::has(const std::string& id) { return get(id, false) != nullptr; }

}  // namespace base
}  // namespace kivolog
