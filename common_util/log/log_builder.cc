#include "common_util/log/log_builder.h"

#include "common_util/log/line_text.h"
#include "common_util/log/log_format.h"
#include "common_util/log/logger.h"
#include "common_util/log/typed_configurations.h"

namespace kivolog {
namespace base {
namespace {

// File, line and location texts share one scratch buffer of this size.
constexpr std::size_t kScratch = 110;

}  // namespace

std::string DefaultLogBuilder::build(const LogRecord& record, bool /*appendNewLine*/) const {
  TypedConfigurations* typed = record.logger()->typedConfigurations();
  if (typed == nullptr) return std::string();
  const LogFormat& format = typed->logFormat(record.level());
  std::string line = format.format();
  char scratch[kScratch] = {};
  const char* scratchEnd = scratch + kScratch - 1;

  if (format.hasFlag(FormatFlag::ThreadId)) {
    replaceFirstUnescaped(line, "%thread", record.hasWrittenAt() ? threadIdText(record.thread())
                                                                 : currentThreadIdText());
  }
  if (format.hasFlag(FormatFlag::DateTime)) {
    const MillisecondsWidth& width = typed->millisecondsWidth(record.level());
    replaceFirstUnescaped(line, "%datetime",
                          record.hasWrittenAt()
                              ? dateTimeAt(format.dateTimeFormat(), width, record.seconds(),
                                           record.microseconds())
                              : currentDateTime(format.dateTimeFormat(), width));
  }
  if (format.hasFlag(FormatFlag::Function)) {
    replaceFirstUnescaped(line, "%func", record.function());
  }
  if (format.hasFlag(FormatFlag::File)) {
    char* end = stripSourcePath(record.file().c_str(), scratch, scratchEnd);
    replaceFirstUnescaped(line, "%file", std::string_view(scratch, end - scratch));
  }
  if (format.hasFlag(FormatFlag::Line)) {
    char* end = appendNumber(record.line(), 8, false, scratch, scratchEnd);
    replaceFirstUnescaped(line, "%line", std::string_view(scratch, end - scratch));
  }
  if (format.hasFlag(FormatFlag::Location)) {
    char* end = stripSourcePath(record.file().c_str(), scratch, scratchEnd);
    end = appendText(":", end, scratchEnd);
    end = appendNumber(record.line(), 8, false, end, scratchEnd);
    replaceFirstUnescaped(line, "%loc", std::string_view(scratch, end - scratch));
  }
  // Last, so that '%' sequences in the message reach the host unchanged.
  if (format.hasFlag(FormatFlag::Message)) {
    replaceFirstUnescaped(line, "%msg", record.message());
  }
  return line;
}

}  // namespace base
}  // namespace kivolog
