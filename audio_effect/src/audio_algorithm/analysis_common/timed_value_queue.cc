/*
 * Carries (time, value) pairs from the producing thread, which calls offer, to the consuming
 * thread, which calls the other methods. The two readers note how many pairs are waiting before
 * they loop, so pairs that arrive meanwhile stay for the next call. refill moves Feature objects
 * between the caller's vector and spare_, which needs no lock because the consumer alone touches
 * it.
 */
#include "audio_effect/src/audio_algorithm/analysis_common/timed_value_queue.h"

TimedValueQueue::TimedValueQueue() : queue_(kSlots), spare_(kSlots) {
  for (ostrel::Feature& feature : spare_) feature.values.reserve(1);
}

void TimedValueQueue::offer(kivocore::span<const TimedValue> values) {
  for (const TimedValue& value : values) queue_.push(value);
}

void TimedValueQueue::drainInto(std::vector<ostrel::Feature>& features) {
  const size_t waiting = queue_.size();
  for (size_t i = 0; i < waiting; ++i) {
    const TimedValue* value = queue_.front();
    if (value == nullptr) break;
    features.push_back(ostrel::Feature{value->first, 0.0f, {value->second}});
    queue_.pop();
  }
}

void TimedValueQueue::refill(std::vector<ostrel::Feature>& features) {
  if (features.capacity() < kSlots) features.reserve(kSlots);
  const size_t waiting = queue_.size();
  size_t n = 0;
  for (; n < waiting; ++n) {
    const TimedValue* value = queue_.front();
    if (value == nullptr) break;
    // Held features are overwritten first: with 3 pairs waiting and 1 feature held, two more come
    // from the pool.
    if (n == features.size()) {
      if (spare_.empty()) {
        features.emplace_back();
      } else {
        features.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
    }
    ostrel::Feature& feature = features[n];
    feature.time = value->first;
    feature.duration = 0.0f;
    feature.values.assign(1, value->second);
    queue_.pop();
  }
  while (features.size() > n) {
    // The capacity test keeps push_back from reallocating the pool; a feature that finds it full
    // is destroyed.
    if (spare_.size() < spare_.capacity()) spare_.push_back(std::move(features.back()));
    features.pop_back();
  }
}

void TimedValueQueue::clear() {
  while (queue_.front() != nullptr) queue_.pop();
}
