// Feeds bytes to the language detector's n-gram profile reader and scores a
// text with whatever profile it accepts.
//
// The first input byte gives the length of the text, taken from the end of
// the input; the bytes between are the profile. A refused profile must leave
// nothing loaded; an accepted one must give scores that keep their bounds.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "kivo_engine/src/models/lang_detect/lang_detector.h"

namespace ld = kivo::langdetect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t text_length = std::min<std::size_t>(data[0], size - 1);
  const std::string profile(reinterpret_cast<const char*>(data) + 1, size - 1 - text_length);
  const std::string text(reinterpret_cast<const char*>(data) + size - text_length, text_length);

  ld::LangDetector detector(profile);
  if (detector.load_status() != 0) {
    if (!detector.ngram_profile().empty()) __builtin_trap();
    return 0;
  }
  for (const auto& record : detector.ngram_profile()) {
    if (record.second.size() != static_cast<std::size_t>(ld::kLanguageCount)) __builtin_trap();
  }
  try {
    const auto scores = detector.Detect(text);
    if (scores.size() != static_cast<std::size_t>(ld::kScoreCount)) __builtin_trap();
    double sum = 0.0;
    for (int i = 0; i < ld::kLanguageCount; ++i) {
      if (!std::isfinite(scores[i]) || (scores[i] != 0.0f && scores[i] < 0.1f)) __builtin_trap();
      sum += scores[i];
    }
    if (sum > 1.0 + 1e-4) __builtin_trap();
  } catch (const std::runtime_error&) {
    // Text that is not UTF-8: the detector's documented refusal.
  }
  return 0;
}
