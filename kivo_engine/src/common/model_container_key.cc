#include "kivo_engine/src/common/model_container_key.h"

#include <cstring>
#include <mutex>

// The default key text is a build setting (kivo_engine/CMakeLists.txt), so
// that it lives in one place and a build can seal with its own.
#ifndef KIVO_MODEL_CONTAINER_KEY
#error "KIVO_MODEL_CONTAINER_KEY must be defined by the build"
#endif

namespace kivo {
namespace {

constexpr char kDefaultKeyText[] = KIVO_MODEL_CONTAINER_KEY;
static_assert(sizeof(kDefaultKeyText) - 1 >= kModelContainerKeyBytes,
              "the container key text needs at least 16 bytes");

ModelContainerKey KeyOf(const char* text) {
  ModelContainerKey key{};
  std::memcpy(key.data(), text, key.size());
  return key;
}

std::mutex& KeyMutex() {
  static std::mutex mutex;
  return mutex;
}

ModelContainerKey& KeySetting() {
  static ModelContainerKey key = KeyOf(kDefaultKeyText);
  return key;
}

}  // namespace

const char* DefaultModelContainerKeyText() { return kDefaultKeyText; }

bool SetModelContainerKeyText(const std::string& text) {
  if (text.size() < kModelContainerKeyBytes) return false;
  const ModelContainerKey key = KeyOf(text.data());
  std::lock_guard<std::mutex> lock(KeyMutex());
  KeySetting() = key;
  return true;
}

void ResetModelContainerKeyText() { SetModelContainerKeyText(kDefaultKeyText); }

ModelContainerKey CurrentModelContainerKey() {
  std::lock_guard<std::mutex> lock(KeyMutex());
  return KeySetting();
}

}  // namespace kivo
