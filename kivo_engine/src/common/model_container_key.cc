#include "kivo_engine/src/common/model_container_key.h"

#include <cstring>
#include <mutex>

namespace kivo {
namespace {

// The text the containers in use are sealed with.
constexpr char kDefaultKeyText[] = "QOTR_PLANK_ZV_WHEELS";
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
