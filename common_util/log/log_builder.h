// Produces the text of one log line from a finished statement and the format
// of its level.
#pragma once

#include <string>

#include "common_util/log/log_record.h"
#include "common_util/log/thread_safe.h"

namespace kivolog {
namespace base {

class LogBuilder : NoCopy {
 public:
  virtual ~LogBuilder() = default;
  // No end of line is ever added; appendNewLine is accepted and not used.
  virtual std::string build(const LogRecord& record, bool appendNewLine) const = 0;
};

class DefaultLogBuilder : public LogBuilder {
 public:
  std::string build(const LogRecord& record, bool appendNewLine) const override;
};

}  // namespace base
}  // namespace kivolog
