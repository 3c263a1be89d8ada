// Hands a detector's results from its process call to its feature reader:
// a lock-free ring of 255 waiting (time, value) pairs between one producing
// and one consuming thread. Pairs that find the ring full are dropped.
#pragma once

#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/timed_value.h"
#include "audio_effect/src/include/framework/feature.h"
#include "audio_effect/src/include/framework/spscqueue.h"
#include "common_util/span.h"

class TimedValueQueue {
 public:
  static constexpr size_t kSlots = 256;

  TimedValueQueue() : queue_(kSlots) {}
  TimedValueQueue(const TimedValueQueue&) = delete;
  TimedValueQueue& operator=(const TimedValueQueue&) = delete;

  // Producer side.
  void offer(kivocore::span<const TimedValue> values);
  // Consumer side: appends one single-valued feature per pair waiting when
  // the call starts, oldest first.
  void drainInto(std::vector<ostrel::Feature>& features);
  // Consumer side: drops every waiting pair.
  void clear();
  size_t size() const { return queue_.size(); }

 private:
  spscqueue<TimedValue> queue_;
};
