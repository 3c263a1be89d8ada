#include "audio_effect/src/audio_sdk/cascade/cascade_effect.h"

#include <algorithm>
#include <cstring>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

namespace {

int32_t sampleCount(const Bus& bus) {
  return bus.audio_buffer ? bus.audio_buffer->getNumSamples() : 0;
}

bool runsOnReferenceAlone(Effect& effect) {
  const char* name = effect.getName();
  return std::strcmp(name, "preprocess") == 0 || std::strcmp(name, "aec") == 0 ||
         std::strcmp(name, "aec_mic_selection") == 0;
}

void logChildError(int32_t result, Effect& child) {
  log_printf(OSTREL_LOG_ERROR, "Error (%d) Occurred at: %s", result, child.getName());
}

}  // namespace

CascadeEffect::CascadeEffect() : holder_(std::make_shared<Impl>()) {}

CascadeEffect::CascadeEffect(int32_t sample_rate, int32_t channels)
    : holder_(std::make_shared<Impl>()), channels_(channels), sampleRate_(sample_rate) {
  log_printf(OSTREL_LOG_INFO, "CascadeEffect channel=%d, sample_rate=%d", channels, sample_rate);
}

CascadeEffect::~CascadeEffect() {
  std::lock_guard<std::mutex> lock(mutex_);
  clear();
}

void CascadeEffect::addEffect(std::shared_ptr<Effect> effect) {
  if (!effect) return;
  latencySum_ += static_cast<int32_t>(effect->getLatency());
  children_.push_back(std::move(effect));
  bypassed_.push_back(false);
}

void CascadeEffect::removeEffect(int32_t index) {
  if (!inRange(index)) return;
  if (!bypassed_[index]) latencySum_ -= static_cast<int32_t>(children_[index]->getLatency());
  children_.erase(children_.begin() + index);
  bypassed_.erase(bypassed_.begin() + index);
}

void CascadeEffect::setBypass(int32_t index, bool bypass) {
  if (!inRange(index) || bypassed_[index] == bypass) return;
  bypassed_[index] = bypass;
  const int32_t latency = static_cast<int32_t>(children_[index]->getLatency());
  latencySum_ += bypass ? -latency : latency;
}

bool CascadeEffect::isBypassed(int32_t index) const { return inRange(index) && bypassed_[index]; }

std::shared_ptr<Effect> CascadeEffect::getEffect(int32_t index) const {
  return inRange(index) ? children_[index] : nullptr;
}

void CascadeEffect::clear() {
  children_.clear();
  bypassed_.clear();
  latencySum_ = 0;
  holder_->loaded = false;
}

void CascadeEffect::reset() {
  for (const auto& child : children_) child->reset();
}

int32_t CascadeEffect::process(std::vector<Bus>& buses) {
  if (buses.empty()) return 0;
  const int32_t count = sampleCount(buses[0]);
  if (buses.size() == 1 && buses[0].name == "reference") return processReferenceOnly(buses, count);
  return processChain(buses, count);
}

int32_t CascadeEffect::processReferenceOnly(std::vector<Bus>& buses, int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  int32_t result = 0;
  for (size_t i = 0; i < children_.size(); ++i) {
    Effect& child = *children_[i];
    if (bypassed_[i] || !runsOnReferenceAlone(child)) continue;
    result = child.process(buses);
    if (result < 0) {
      logChildError(result, child);
      result = count;
    }
  }
  return result;
}

int32_t CascadeEffect::processChain(std::vector<Bus>& buses, int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No child may claim more samples than the shortest bus's memory holds.
  int32_t capacity = count;
  for (const Bus& bus : buses) capacity = std::min(capacity, sampleCount(bus));
  int32_t current = count;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (bypassed_[i]) continue;
    Effect& child = *children_[i];
    int32_t result = child.process(buses);
    if (result < 0) {
      logChildError(result, child);
      result = current;
    }
    result = std::min(result, capacity);
    if (result != current) {
      for (Bus& bus : buses) {
        if (bus.audio_buffer) bus.audio_buffer->setNumSamples(result);
      }
      current = result;
    }
  }
  if (buses[0].audio_buffer) {
    AudioBuffer& main = *buses[0].audio_buffer;
    for (int32_t c = 0; c < main.getNumChannels(); ++c) {
      AudioBuffer::ChannelView channel = main.getChannel(c);
      for (int32_t s = 0; s < current; ++s) channel[s] = std::clamp(channel[s], -1.0f, 1.0f);
    }
  }
  return current;
}

bool CascadeEffect::getFlag() {
  for (size_t i = 0; i < children_.size(); ++i) {
    if (!bypassed_[i] && children_[i]->getFlag()) return true;
  }
  return false;
}

void CascadeEffect::setFlag(bool value) {
  Effect::setFlag(value);
  for (size_t i = 0; i < children_.size(); ++i) {
    if (!bypassed_[i]) children_[i]->setFlag(value);
  }
}

bool CascadeEffect::seek(int64_t position, int32_t mode) {
  if (holder_->musicDspEffect) return holder_->musicDspEffect->seek(position, mode);
  bool any = false;
  for (const auto& child : children_) any = child->seek(position, mode) || any;
  return any;
}

bool CascadeEffect::seekSeconds(double position, int32_t mode) {
  if (holder_->musicDspEffect) return holder_->musicDspEffect->seekSeconds(position, mode);
  bool any = false;
  for (const auto& child : children_) any = child->seekSeconds(position, mode) || any;
  return any;
}

void CascadeEffect::updatePosition(int64_t position) {
  if (holder_->musicDspEffect) {
    holder_->musicDspEffect->updatePosition(position);
    return;
  }
  for (const auto& child : children_) child->updatePosition(position);
}

}  // namespace ostrel
