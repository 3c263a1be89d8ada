/*
 * Moves features between the caller's list and the spare_ pool, so that their value storage
 * survives from one read to the next. A reader clears its list first and then appends; once the
 * pool is empty, append makes new features, which join the pool at the next clear.
 */
#include "audio_effect/src/audio_algorithm/analysis_common/kept_feature_list.h"

#include <utility>

KeptFeatureList::KeptFeatureList(size_t reserved) {
  spare_.reserve(reserved);
  for (size_t i = 0; i < reserved; ++i) {
    ostrel::Feature feature;
    feature.values.reserve(1);
    spare_.push_back(std::move(feature));
  }
}

void KeptFeatureList::clear(std::vector<ostrel::Feature>& list) {
  while (!list.empty()) {
    spare_.push_back(std::move(list.back()));
    list.pop_back();
  }
}

void KeptFeatureList::append(std::vector<ostrel::Feature>& list, float time, float duration,
                             float value) {
  ostrel::Feature feature;
  if (!spare_.empty()) {
    feature = std::move(spare_.back());
    spare_.pop_back();
  }
  // A pooled feature still holds its old contents, so each of the three fields is written; assign
  // replaces the old values but keeps their storage.
  feature.time = time;
  feature.duration = duration;
  feature.values.assign(1, value);
  list.push_back(std::move(feature));
}
