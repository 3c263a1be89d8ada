// Creates the analysis extractors by type number (the C interface's identify
// minus 200) or by name, and holds the table of feature type numbers that
// key the extractors' result maps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "audio_effect/src/include/framework/extractor.h"

class ExtractorFactory {
 public:
  // The extractor of that type, built from the arguments its type takes (the
  // others are ignored); an empty pointer, after one ERROR line of the
  // print-log, for types without an extractor, for numbers outside the table
  // and for a format the extractor cannot analyse.
  static std::unique_ptr<ostrel::Extractor> createExtractor(int32_t type, int64_t sampleRate = 0,
                                                            int64_t channels = 0);
  // Accepts "onset_detection", "volume_detection", "f0_detection",
  // "spectrum_display", "beat_tracking" and "beat_tracking_offline", and
  // creates their type with (a, b); any other name gives an empty pointer.
  static std::unique_ptr<ostrel::Extractor> createExtractorByName(const std::string& name,
                                                                  int64_t a, int64_t b);
  // Feature name -> feature type number; built once, never changed.
  static const std::unordered_map<std::string, int32_t>& featureTypeTable();
};
