/*
 * Supplies the default behaviour of an effect. Parameters are found by a linear pass over the
 * registered pointers, the resource root and the shared context are stored and handed back, and
 * the other operations answer fixed values or do nothing unless a derived class overrides them.
 * Bulk setting goes through the virtual single-parameter setter, so an override of that one sees
 * bulk values too.
 */
#include "audio_effect/src/include/framework/effect.h"

#include <stdexcept>
#include <utility>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

class Effect::Impl {
 public:
  // The pointer keeps the deleter it was created with, so the last owner destroys the context as
  // its real type.
  std::shared_ptr<void> shared_context;
};

Effect::Effect() : impl_(std::make_shared<Impl>()) {}

Effect::~Effect() = default;

void Effect::setParameter(const std::string& name, float value) {
  for (Parameter* parameter : parameters_) {
    if (parameter->getName() == name) {
      *parameter = value;
      return;
    }
  }
  log_printf(OSTREL_LOG_WARNING, "%s has no matching parameters", name.c_str());
}

void Effect::setParameters(const std::map<std::string, float>& values) {
  log_printf(OSTREL_LOG_INFO, "setParameters for %s", getName());
  for (const auto& [name, value] : values) {
    log_printf(OSTREL_LOG_INFO, "setParameter %s = %g", name.c_str(), static_cast<double>(value));
    // An unknown name is only logged, so the entries after it are still set.
    setParameter(name, value);
  }
}

bool Effect::setChunk(const std::vector<uint8_t>&) { return true; }
bool Effect::getChunk(std::vector<uint8_t>&) { return true; }
int64_t Effect::getLatency() { return 0; }
int64_t Effect::getBlockSize() { return 0; }
bool Effect::getFlag() { return false; }
void Effect::setFlag(bool) {}
void Effect::setResRoot(std::string folder) { resRoot_ = std::move(folder); }
std::string Effect::getResRoot() { return resRoot_; }
bool Effect::seek(int64_t, int32_t) { return false; }
bool Effect::seekSeconds(double, int32_t) { return false; }
void Effect::updatePosition(int64_t) {}

const char* Effect::getBusName(int index) {
  switch (index) {
    case 0:
      return "Master";
    case 1:
      return "Sidechain";
    default:
      return "Aux";
  }
}

int32_t Effect::getNumInputBuses() { return 1; }
int32_t Effect::getNumOutputBuses() { return 1; }
void Effect::setExtraValue(int64_t) {}
int32_t Effect::getExtraCount() { return 1; }
std::string Effect::getModelFileName() { return std::string(); }
void Effect::loadModel(const char*, size_t) {}
void Effect::loadModelShared(const std::shared_ptr<char[]>, size_t) {}

// Replaces this effect's reference; null gives up its share and leaves other owners unaffected.
void Effect::setSharedContext(std::shared_ptr<void> context) {
  impl_->shared_context = std::move(context);
}

std::shared_ptr<void> Effect::getSharedContext() { return impl_->shared_context; }

Parameter& Effect::getParameter(const std::string& name) {
  for (Parameter* parameter : parameters_) {
    if (parameter->getName() == name) return *parameter;
  }
  // There is no parameter to refer to, so a miss cannot just be logged as in setParameter.
  throw std::invalid_argument("Invalid parameter name: " + name);
}

}  // namespace ostrel
