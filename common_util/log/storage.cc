#include "common_util/log/storage.h"

#include <atomic>

namespace kivolog {
namespace base {
namespace {

std::atomic<bool> g_storageGone{false};

// Destroyed by the runtime's exit handlers; statements after that find no
// storage and are dropped.
struct StorageHolder {
  explicit StorageHolder(Storage* made) : storage(made) {}
  ~StorageHolder() {
    g_storageGone.store(true);
    storage.reset();
  }
  std::shared_ptr<Storage> storage;
};

}  // namespace

Storage::Storage()
    : registeredLoggers_(std::make_unique<RegisteredLoggers>(std::make_shared<DefaultLogBuilder>())) {
  coreLogger_ = registeredLoggers_->get(kCoreLoggerId, true);
  if (logDispatchCallbacks_.find("DefaultLogDispatchCallback") == logDispatchCallbacks_.end()) {
    logDispatchCallbacks_.emplace("DefaultLogDispatchCallback",
                                  std::make_shared<DefaultLogDispatchCallback>());
  }
}

Storage::~Storage() = default;

Storage* Storage::instance() {
  if (g_storageGone.load()) return nullptr;
  static StorageHolder holder(new Storage());
  return holder.storage.get();
}

}  // namespace base
}  // namespace kivolog
