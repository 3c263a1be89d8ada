// Estimates in which of 55 languages a short text is written: naive-Bayes
// scores over the character n-grams (one to three code points) that a
// profile knows, averaged over 7 randomly sampled trials. The result has one
// score per language plus a last entry that is 1 when the text held no known
// n-gram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kivo_engine/src/models/lang_detect/text_normaliser.h"

namespace kivo {
namespace langdetect {

constexpr int kLanguageCount = 55;
constexpr int kScoreCount = kLanguageCount + 1;
// The language codes in score order ("af" ... "zh-tw").
extern const char* const kLanguageCodes[kLanguageCount];

// N-gram key (its code points as UTF-32LE bytes) -> probability per language.
using NgramProfile = std::map<std::string, std::vector<double>>;

// Load status of a profile whose records do not fit the format (a language
// index of 55 or more, a record cut short, a probability outside [0, 1]).
constexpr int kMalformedProfile = -1;

// The 4-byte little-endian key of each code point, concatenated.
std::string NgramKey(const uint32_t* codes, size_t count);

// Calls visit(codes, count) for every n-gram candidate of the text, in order:
// at each position the suffixes of the last one to three code points, longest
// first, except a lone space and except inside a run of capitals.
template <typename Visit>
void ForEachNgram(const std::vector<uint32_t>& code_sequence, Visit&& visit) {
  constexpr uint32_t whitespace = 0x20;
  uint32_t ngram[4] = {whitespace};
  size_t size = 1;
  bool capital = false;
  for (const uint32_t c : code_sequence) {
    const uint32_t lastone = ngram[size - 1];
    if (lastone == whitespace) {
      ngram[0] = whitespace;
      size = 1;
      capital = false;
      if (c != whitespace) ngram[size++] = c;
    } else {
      ngram[size++] = c;
      if (size > 3) {
        ngram[0] = ngram[1];
        ngram[1] = ngram[2];
        ngram[2] = ngram[3];
        size = 3;
      }
    }
    if (!IsUpperCase(c)) {
      capital = false;
    } else if (IsUpperCase(lastone)) {
      capital = true;
    }
    if (capital) continue;
    for (size_t n = size; n >= 1; --n) {
      const uint32_t* suffix = ngram + (size - n);
      if (n == 1 && suffix[0] == whitespace) continue;
      visit(suffix, n);
    }
  }
}

// The keys of the n-gram candidates that `profile` holds, once per position.
std::vector<std::string> ExtractNgrams(const std::vector<uint32_t>& code_sequence, const NgramProfile& profile);

class LangDetector {
 public:
  // Reads the profile records from `ngram_data`. A malformed profile is
  // refused whole: load_status() answers kMalformedProfile (with one log
  // line) and every text then scores as holding no known n-gram.
  explicit LangDetector(const std::string& ngram_data);

  // Builds a detector only from a well-formed profile; answers 0 or
  // kMalformedProfile.
  static int Create(const std::string& ngram_data, std::shared_ptr<LangDetector>* detector);

  int load_status() const { return load_status_; }

  // kScoreCount scores for `text` (UTF-8, possibly empty). Advances the
  // random generator, so repeated calls may differ slightly. Throws
  // std::runtime_error(kNotUtf8Message) on bytes that are not UTF-8.
  std::vector<float> Detect(const std::string& text);

  const std::vector<std::string>& language_codes() const { return languages; }
  const NgramProfile& ngram_profile() const { return profile; }

  // One naive-Bayes step: every score times (alpha / frequency_scale + p).
  void UpdateScores(const std::string& ngram, std::vector<float>& scores, float alpha) const;
  // Scales the scores to sum 1; returns the largest.
  static float NormalizeScores(std::vector<float>& scores);
  int32_t RandomIndex(int32_t low, int32_t high);
  float RandomGaussian(float mean, float deviation);
  std::string RandomGram(const std::vector<std::string>& grams);

 private:
  int ReadProfile(const std::string& ngram_data);
  void MultiplyScores(const std::vector<double>& plist, std::vector<float>& scores, float alpha) const;

  const int32_t text_byte_limit = 12288;
  const int32_t default_trials = 7;
  const float default_smoothing = 0.5f;
  const float smoothing_spread = 0.05f;
  const int32_t update_limit = 1000;
  const float score_floor = 0.1f;
  const float stop_probability = 0.99999f;
  const int32_t frequency_scale = 10000;
  const int32_t trials = default_trials;
  const float smoothing = default_smoothing;
  std::vector<std::string> languages;
  NgramProfile profile;
  std::mt19937 generator;
  int load_status_ = 0;
};

}  // namespace langdetect
}  // namespace kivo
