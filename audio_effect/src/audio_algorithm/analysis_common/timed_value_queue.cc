#include "audio_effect/src/audio_algorithm/analysis_common/timed_value_queue.h"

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

void TimedValueQueue::clear() {
  while (queue_.front() != nullptr) queue_.pop();
}
