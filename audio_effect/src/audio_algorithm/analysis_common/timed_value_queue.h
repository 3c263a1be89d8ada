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

  TimedValueQueue();
  TimedValueQueue(const TimedValueQueue&) = delete;
  TimedValueQueue& operator=(const TimedValueQueue&) = delete;

  // Producer side.
  void offer(kivocore::span<const TimedValue> values);
  // Consumer side: appends one single-valued feature per pair waiting when
  // the call starts, oldest first.
  void drainInto(std::vector<ostrel::Feature>& features);
  // Consumer side: features becomes one single-valued feature per pair
  // waiting, oldest first. The features come from a pool made at
  // construction and go back to it when no longer needed, so a reader that
  // keeps its vector allocates only on its first call (room for kSlots).
  void refill(std::vector<ostrel::Feature>& features);
  // Consumer side: drops every waiting pair.
  void clear();
  size_t size() const { return queue_.size(); }

 private:
  spscqueue<TimedValue> queue_;
  std::vector<ostrel::Feature> spare_;  // the consumer's pool, each with room for a value
};
