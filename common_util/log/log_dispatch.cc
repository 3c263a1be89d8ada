/*
 * Carries a finished statement to the host: the dispatcher walks the storage's callbacks, the
 * default callback has the logger's builder make the text, and the logger's host callback receives
 * it. The storage's lock is held for the whole walk.
 */
#include "common_util/log/log_dispatch.h"

#include "common_util/log/log_builder.h"
#include "common_util/log/logger.h"
#include "common_util/log/storage.h"

namespace kivolog {
namespace base {

void DefaultLogDispatchCallback::handle(const LogDispatchData* data) {
  data_ = data;
  const LogRecord* record = data->logRecord();
  LogBuilder* builder = record->logger()->logBuilder();
  if (builder != nullptr) {
    deliver(builder->build(*record, data->dispatchAction() == DispatchAction::NormalLog));
  }
  data_ = nullptr;
}

void DefaultLogDispatchCallback::deliver(const std::string& line) {
  const LogRecord* record = data_->logRecord();
  // Loaded once, so the null test and the call use the same pointer even if it is swapped in
  // between.
  Logger::HostCallback callback = record->logger()->hostCallback();
  if (callback != nullptr) callback(line.c_str(), static_cast<int>(record->level()));
}

void LogDispatcher::dispatch() {
  if (proceed_ && dispatchAction_ == DispatchAction::None) proceed_ = false;
  if (!proceed_) return;
  Storage* storage = Storage::instance();
  if (storage == nullptr) return;
  std::lock_guard<std::mutex> guard(storage->lock());
  LogDispatchData data;
  for (auto& entry : storage->logDispatchCallbacks()) {
    LogDispatchCallback* callback = entry.second.get();
    if (callback == nullptr || !callback->enabled()) continue;
    data.setLogRecord(&logRecord_);
    data.setDispatchAction(dispatchAction_);
    callback->acquireLock();
    try {
      callback->handle(&data);
    } catch (...) {
      // The lock is not scope-bound, so without this release a throwing callback would stay locked
      // for the next statement.
      callback->releaseLock();
      throw;
    }
    callback->releaseLock();
  }
}

}  // namespace base
}  // namespace kivolog
