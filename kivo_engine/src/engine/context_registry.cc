/*
 * Maps string keys to functions that build contexts, filled from a built-in table on construction
 * and open to Register afterwards.
 */
#include "kivo_engine/src/engine/context_registry.h"

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/engine/retarget_context.h"

namespace kivo {
namespace {

// Gives the context classes functions of one common signature, so the table can hold plain
// pointers to them.
template <typename T>
std::shared_ptr<BaseContext> Make() {
  return std::make_shared<T>();
}

// Key -> context class; adding a context is one line.
const struct {
  const char* key;
  std::shared_ptr<BaseContext> (*create)();
} kBuiltinContexts[] = {
    {"RetargetContext", &Make<RetargetContext>},
};

}  // namespace

ContextRegistry::ContextRegistry() {
  for (const auto& entry : kBuiltinContexts) creators_.emplace(entry.key, entry.create);
}

bool ContextRegistry::Register(const std::string& key, Creator creator) {
  // Calling an empty std::function throws std::bad_function_call, so Create must never find one
  // stored.
  if (!creator) return false;
  creators_[key] = std::move(creator);
  return true;
}

std::shared_ptr<BaseContext> ContextRegistry::Create(const std::string& key) const {
  const auto it = creators_.find(key);
  if (it == creators_.end()) {
    KIVO_LOG(kLogWarning) << "No context registered under key \"" << key << "\".\n";
    return nullptr;
  }
  return it->second();
}

}  // namespace kivo
