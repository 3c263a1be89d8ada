/*
 * Carries a log statement from its first value to its dispatch. construct attaches the Writer
 * either to a logger, whose lock it then holds until the statement ends, or, inside a real-time
 * section, to a claimed record without that lock. The stream operators append through
 * MessageBuilder while proceed_ is true, and the destructor runs finish, which dispatches or
 * publishes the line. The thread-local flag goes up and down with the logger's lock, so a nested
 * statement is dropped instead of deadlocking.
 */
#include "common_util/log/writer.h"

#include <cstdio>
#include <cstring>

#include "common_util/log/log_dispatch.h"
#include "common_util/log/logger.h"
#include "common_util/log/storage.h"

namespace kivolog {
namespace base {
namespace {

// Set while this thread holds a logger's lock for a statement (which
// includes the host callback's run). A statement started then, by the host
// callback or by a value being written, would wait for a lock its own thread
// holds; it is dropped instead.
thread_local bool t_inStatement = false;

}  // namespace

// A statement that attached to nothing leaves both pointers null, and its text is discarded.
void MessageBuilder::write(std::string_view text) {
  if (line_ != nullptr) {
    line_->message.append(text);
  } else if (logger_ != nullptr) {
    logger_->textStream().append(text.data(), text.size());
  }
}

void deliverRecord(LogRecord record) {
  Logger* logger = record.logger();
  if (t_inStatement || logger == nullptr) return;
  logger->acquireLock();
  t_inStatement = true;
  // An exception leaving this block would skip the two lines after it: the lock would stay held
  // and the flag would make this thread drop its later locked statements.
  try {
    if (logger->enabled(record.level())) {
      LogDispatcher(true, std::move(record), DispatchAction::NormalLog).dispatch();
    }
  } catch (...) {
    // As a statement's: a line that could not be built or delivered is lost.
  }
  t_inStatement = false;
  logger->releaseLock();
}

void replaceHostCallback(Logger* logger, Logger::HostCallback callback) {
  if (logger == nullptr) return;
  if (t_inStatement) {
    logger->setHostCallback(callback);
    return;
  }
  const std::lock_guard<std::mutex> guard(logger->lock());
  logger->setHostCallback(callback);
}

// Takes no lock and leaves proceed_ false, so values streamed before construct are ignored.
Writer::Writer(Level level, const char* file, uint32_t line, const char* function,
               DispatchAction dispatchAction)
    : level_(level),
      file_(file == nullptr ? "" : file),
      line_(line),
      function_(function == nullptr ? "" : function),
      dispatchAction_(dispatchAction) {}

Writer::~Writer() {
  try {
    finish();
  } catch (...) {
    // A statement never fails its caller; a line that could not be built or
    // delivered is lost.
    if (realTimeLine_ != nullptr) {
      publishRealTimeLine(realTimeLine_);
      realTimeLine_ = nullptr;
    }
    // A non-null logger_ means finish threw before its own cleanup, so the stream, lock and flag
    // are restored here. Otherwise the half-finished text would run into the next statement, which
    // would also wait for a lock nobody releases.
    if (logger_ != nullptr) {
      logger_->textStream().clear();
      logger_->releaseLock();
      logger_ = nullptr;
      t_inStatement = false;
    }
    proceed_ = false;
  }
}

Writer& Writer::construct(int /*count*/, const char* loggerId) {
  // This test comes first because the other path locks and builds a std::string. A real-time
  // statement that finds no record is dropped; it never falls back to the locking path.
  if (inRealTimeSection()) {
    attachRealTimeLine(loggerId);
    return *this;
  }
  attachLogger(loggerId == nullptr ? std::string() : std::string(loggerId));
  messageBuilder_.initialize(logger_);
  return *this;
}

void Writer::attachRealTimeLine(const char* loggerId) {
  if (realTimeLine_ != nullptr || logger_ != nullptr) return;
  // Only the one logger in use is looked up without the registry's lock.
  if (loggerId == nullptr || std::strcmp(loggerId, kCoreLoggerId) != 0) return;
  Storage* storage = Storage::instance();
  Logger* logger = storage != nullptr ? storage->coreLogger() : nullptr;
  if (logger == nullptr || logger->hostCallback() == nullptr ||
      !logger->enabledWithoutLock(level_)) {
    return;
  }
  // With no record to claim, proceed_ stays false and the statement is dropped.
  realTimeLine_ = claimRealTimeLine();
  if (realTimeLine_ == nullptr) return;
  realTimeLine_->level = level_;
  realTimeLine_->file = file_;
  realTimeLine_->line = line_;
  realTimeLine_->function = function_;
  messageBuilder_.initialize(realTimeLine_);
  proceed_ = true;
}

void Writer::attachLogger(const std::string& id) {
  if (t_inStatement || logger_ != nullptr) return;
  Storage* storage = Storage::instance();
  if (storage == nullptr) return;
  Logger* logger = storage->registeredLoggers()->get(id, false);
  if (logger != nullptr) {
    // The lock is taken even if the level turns out disabled, and is kept until finish, because
    // the message collects in the logger's shared text stream.
    logger->acquireLock();
    logger_ = logger;
    t_inStatement = true;
    proceed_ = logger->enabled(level_);
    return;
  }
  {
    // The check and the creation happen under one hold of the storage lock. The scope ends before
    // the nested statement, which therefore is not dispatched with that lock held.
    std::lock_guard<std::mutex> guard(storage->lock());
    if (!storage->registeredLoggers()->has(kCoreLoggerId)) {
      storage->registeredLoggers()->get(kCoreLoggerId, true);
    }
  }
  // This temporary ends with the expression, so its line is dispatched and its lock released
  // before the next line runs. It cannot recurse further as long as the core logger is found. The
  // statement with the unknown id is itself dropped.
  Writer(Level::Debug, file_, line_, function_, DispatchAction::NormalLog)
          .construct(1, kCoreLoggerId)
      << "Logger [" << id << "] is not registered yet!";
  proceed_ = false;
}

// The null test is needed because building a string_view from a null pointer is undefined.
Writer& Writer::operator<<(const char* text) {
  if (proceed_ && text != nullptr) messageBuilder_.write(text);
  return *this;
}

Writer& Writer::operator<<(const std::string& text) {
  if (proceed_) messageBuilder_.write(text);
  return *this;
}

Writer& Writer::operator<<(std::string_view text) {
  if (proceed_) messageBuilder_.write(text);
  return *this;
}

// The longest value, -9223372036854775808, takes 20 characters and a terminator, so 24 always
// suffice. A char arrives as a number too: 'A' is written as 65.
void Writer::writeSigned(int64_t value) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  messageBuilder_.write(std::string_view(text, n > 0 ? static_cast<std::size_t>(n) : 0));
}

void Writer::writeUnsigned(uint64_t value) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  messageBuilder_.write(std::string_view(text, n > 0 ? static_cast<std::size_t>(n) : 0));
}

void Writer::finish() {
  if (realTimeLine_ != nullptr) {
    RealTimeLine* line = realTimeLine_;
    // Cleared before publishing, so the destructor's handler cannot publish the same record twice.
    realTimeLine_ = nullptr;
    proceed_ = false;
    publishRealTimeLine(line);
    return;
  }
  if (logger_ == nullptr) return;
  Logger* logger = logger_;
  if (proceed_) {
    LogRecord record(level_, file_, line_, function_, logger, logger->textStream());
    LogDispatcher(proceed_, std::move(record), dispatchAction_).dispatch();
    proceed_ = false;
  }
  // The stream must be emptied before the lock is released, or the next statement would begin with
  // this one's text. This also runs for a disabled level, which still holds the lock.
  logger->textStream().clear();
  logger_ = nullptr;
  t_inStatement = false;
  logger->releaseLock();
}

}  // namespace base
}  // namespace kivolog
