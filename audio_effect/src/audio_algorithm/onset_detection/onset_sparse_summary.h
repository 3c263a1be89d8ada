// The onset extractor's summary on a regular grid: for each multiple of the
// interval, the latest onset within interval / 8 of it, as a feature whose
// time is in milliseconds. Bins without an onset give nothing.
#pragma once

#include <vector>

#include "audio_effect/src/audio_algorithm/analysis_common/timed_value.h"
#include "audio_effect/src/include/framework/feature.h"

// onsets must not be empty and interval must be positive. Onsets are taken in
// their order: one earlier than the bin being filled is skipped.
std::vector<ostrel::Feature> sparseOnsetSummary(const std::vector<TimedValue>& onsets,
                                                float interval);
