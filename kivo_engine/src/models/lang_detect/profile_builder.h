// Makes n-gram profiles in the form LangDetector reads: counts the n-grams of
// sample texts per language, with the detector's own normalisation and
// n-gram rules, and writes each kept n-gram's relative frequency (its count
// over the count of all n-grams of its length in that language).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kivo_engine/src/models/lang_detect/lang_detector.h"

namespace kivo {
namespace langdetect {

class ProfileBuilder {
 public:
  struct Options {
    int max_ngrams_per_length = 300;  // kept per language and n-gram length
    int min_count = 2;                // rarer n-grams are left out
  };

  // Adds one sample of `language` (an index into kLanguageCodes). Throws
  // std::runtime_error on text that is not UTF-8, as the detector does.
  void AddText(int language, const std::string& text);

  // The profile bytes: records in key order.
  std::string Build(const Options& options) const;

  // N-gram key -> count, of one language.
  const std::map<std::string, uint64_t>& counts(int language) const { return counts_[language]; }

 private:
  std::array<std::map<std::string, uint64_t>, kLanguageCount> counts_;
  std::array<std::array<uint64_t, 3>, kLanguageCount> totals_{};  // by n-gram length
};

// One record of the profile format: key length, key, entry count, then per
// entry the language index and the probability as a little-endian double.
void AppendProfileRecord(const std::string& key, const std::vector<std::pair<int, double>>& entries,
                         std::string& out);

}  // namespace langdetect
}  // namespace kivo
