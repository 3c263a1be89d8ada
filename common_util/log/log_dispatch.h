// Delivers a finished statement: the dispatcher runs the storage's dispatch
// callbacks, and the default callback builds the line and hands it to the
// host callback of the statement's logger.
#pragma once

#include <string>

#include "common_util/log/log_record.h"
#include "common_util/log/thread_safe.h"

namespace kivolog {

class LogDispatchData {
 public:
  const base::LogRecord* logRecord() const { return logRecord_; }
  base::DispatchAction dispatchAction() const { return dispatchAction_; }
  void setLogRecord(const base::LogRecord* record) { logRecord_ = record; }
  void setDispatchAction(base::DispatchAction action) { dispatchAction_ = action; }

 private:
  const base::LogRecord* logRecord_ = nullptr;
  base::DispatchAction dispatchAction_ = base::DispatchAction::None;
};

template <typename T>
class Callback : public base::threading::ThreadSafe {
 public:
  bool enabled() const { return enabled_; }
  virtual void handle(const T* data) = 0;

 private:
  bool enabled_ = true;
};

class LogDispatchCallback : public Callback<LogDispatchData> {};

namespace base {

class DefaultLogDispatchCallback : public LogDispatchCallback {
 public:
  void handle(const LogDispatchData* data) override;

 private:
  // Calls the host callback of the record's logger, if there is one.
  void deliver(const std::string& line);

  const LogDispatchData* data_ = nullptr;
};

class LogDispatcher {
 public:
  LogDispatcher(bool proceed, LogRecord record, DispatchAction action)
      : proceed_(proceed), logRecord_(std::move(record)), dispatchAction_(action) {}

  // Runs every enabled dispatch callback of the storage under the storage's
  // lock, so lines reach the host one at a time.
  void dispatch();

 private:
  bool proceed_;
  LogRecord logRecord_;
  DispatchAction dispatchAction_;
};

}  // namespace base
}  // namespace kivolog
