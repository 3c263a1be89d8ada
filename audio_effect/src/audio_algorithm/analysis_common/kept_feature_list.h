// Writes features into a vector the caller keeps from read to read, reusing
// the entries (and their value storage) of earlier reads, so that a reader
// allocates nothing once its vector has held as many features as one read
// hands out.
#pragma once

#include <cstddef>
#include <vector>

#include "audio_effect/src/include/framework/feature.h"

class KeptFeatureList {
 public:
  // A pool of `reserved` features with room for one value each.
  explicit KeptFeatureList(size_t reserved);
  KeptFeatureList(const KeptFeatureList&) = delete;
  KeptFeatureList& operator=(const KeptFeatureList&) = delete;

  // Empties the list; its entries go back to the pool.
  void clear(std::vector<ostrel::Feature>& list);
  // Appends {time, duration, [value]}, taken from the pool while it lasts.
  void append(std::vector<ostrel::Feature>& list, float time, float duration, float value);

 private:
  std::vector<ostrel::Feature> spare_;
};
