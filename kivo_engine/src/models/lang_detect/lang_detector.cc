/*
 * Loads an n-gram profile from bytes and scores texts against it. ReadProfile fills the map that
 * the other methods look up, and on a malformed record leaves it empty. Detect turns the text into
 * code points, gathers the profile entries of its n-grams, then runs several trials that multiply
 * randomly drawn entries into the scores until one language dominates. The trials share one
 * generator with a fixed seed, so a result depends on the calls made before it on the same
 * detector.
 */
#include "kivo_engine/src/models/lang_detect/lang_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo_engine/src/common/byte_reader.h"
#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace langdetect {

const char* const kLanguageCodes[kLanguageCount] = {
    "af", "ar", "bg", "bn", "ca", "cs", "cy", "da", "de", "el", "en", "es", "et", "fa",
    "fi", "fr", "gu", "he", "hi", "hr", "hu", "id", "it", "ja", "kn", "ko", "lt", "lv",
    "mk", "ml", "mr", "ne", "nl", "no", "pa", "pl", "pt", "ro", "ru", "sk", "sl", "so",
    "sq", "sv", "sw", "ta", "te", "th", "tl", "tr", "uk", "ur", "vi", "zh-cn", "zh-tw"};

// Four bytes per code point, without a separator, so a key's size divided by 4 is its n-gram
// length; ProfileBuilder::Build relies on this.
std::string NgramKey(const uint32_t* codes, size_t count) {
  std::string key(count * 4, '\0');
  for (size_t i = 0; i < count; ++i) {
    for (size_t b = 0; b < 4; ++b) key[i * 4 + b] = static_cast<char>((codes[i] >> (8 * b)) & 0xFFu);
  }
  return key;
}

std::vector<std::string> ExtractNgrams(const std::vector<uint32_t>& code_sequence, const NgramProfile& profile) {
  std::vector<std::string> ngrams;
  ForEachNgram(code_sequence, [&](const uint32_t* codes, size_t count) {
    std::string key = NgramKey(codes, count);
    // A repeated n-gram is listed once per occurrence, so frequent ones are drawn more often.
    if (profile.count(key) != 0) ngrams.push_back(std::move(key));
  });
  return ngrams;
}

LangDetector::LangDetector(const std::string& ngram_data)
    : languages(kLanguageCodes, kLanguageCodes + kLanguageCount), generator(666) {
  load_status_ = ReadProfile(ngram_data);
}

int LangDetector::Create(const std::string& ngram_data, std::shared_ptr<LangDetector>* detector) {
  auto made = std::make_shared<LangDetector>(ngram_data);
  // On failure *detector keeps what it held before.
  if (made->load_status() != 0) return made->load_status();
  *detector = std::move(made);
  return 0;
}

int LangDetector::ReadProfile(const std::string& ngram_data) {
  ByteReader reader(ngram_data.data(), ngram_data.size());
  // Records gather in this local map and reach the member after the last one has passed, so a bad
  // record late in the data leaves no partial profile. Empty data is valid and gives an empty
  // profile.
  NgramProfile read;
  const char* problem = nullptr;
  auto read_byte = [&reader](uint8_t& value) {
    if (reader.remaining() < 1) return false;
    value = *reader.current();
    return reader.Skip(1);
  };
  uint64_t record_start = 0;
  while (reader.remaining() > 0 && problem == nullptr) {
    record_start = reader.position();
    uint8_t key_length = 0;
    read_byte(key_length);
    if (reader.remaining() < key_length) {
      problem = "key runs past the end";
      break;
    }
    std::string key(reinterpret_cast<const char*>(reader.current()), key_length);
    reader.Skip(key_length);
    uint8_t entries = 0;
    if (!read_byte(entries)) {
      problem = "entry count missing";
      break;
    }
    // Languages without an entry in the record stay at probability 0.
    std::vector<double> plist(kLanguageCount, 0.0);
    for (int e = 0; e < entries; ++e) {
      uint8_t language = 0;
      uint64_t bits = 0;
      if (!read_byte(language) || !reader.ReadU64(bits)) {
        problem = "entry runs past the end";
        break;
      }
      // Must come before the index is used below, since plist has just kLanguageCount elements.
      if (language >= kLanguageCount) {
        problem = "language index 55 or more";
        break;
      }
      double probability;
      std::memcpy(&probability, &bits, sizeof probability);
      // NaN fails both comparisons.
      if (!(probability >= 0.0 && probability <= 1.0)) {
        problem = "probability outside [0, 1]";
        break;
      }
      plist[language] = probability;
    }
    read[key] = std::move(plist);  // a repeated key keeps the later record only
  }
  if (problem != nullptr) {
    KIVO_LOG(kLogError) << "n-gram profile refused: record at byte " << record_start << ": " << problem << "\n";
    return kMalformedProfile;
  }
  profile = std::move(read);
  return 0;
}

void LangDetector::UpdateScores(const std::string& ngram, std::vector<float>& scores, float alpha) const {
  const auto it = profile.find(ngram);
  if (it != profile.end()) MultiplyScores(it->second, scores, alpha);
}

void LangDetector::MultiplyScores(const std::vector<double>& plist, std::vector<float>& scores, float alpha) const {
  // The small addend keeps a language with p = 0 from dropping to zero at once: with alpha 0.5 it
  // is 0.00005, so one n-gram of p = 0.1 favours its language by 0.10005 / 0.00005, about 2000 to
  // 1.
  const float w = alpha / static_cast<float>(frequency_scale);
  const size_t n = std::min(plist.size(), scores.size());
  for (size_t i = 0; i < n; ++i) {
    scores[i] = static_cast<float>(static_cast<double>(scores[i]) * (static_cast<double>(w) + plist[i]));
  }
}

// The sum must be above zero, or the divisions yield NaN.
float LangDetector::NormalizeScores(std::vector<float>& scores) {
  float sum = 0.0f;
  for (const float s : scores) sum += s;
  float largest = 0.0f;
  for (float& s : scores) {
    s /= sum;
    if (s > largest) largest = s;
  }
  return largest;
}

// Both bounds are included, and low must not exceed high.
int32_t LangDetector::RandomIndex(int32_t low, int32_t high) {
  return std::uniform_int_distribution<int32_t>(low, high)(generator);
}

float LangDetector::RandomGaussian(float mean, float deviation) {
  // The distribution is a temporary, so no spare value is carried over and the draw depends on the
  // generator's state alone.
  return std::normal_distribution<float>(mean, deviation)(generator);
}

// Needs a non-empty list: with no grams the upper bound would be -1, below the lower one.
std::string LangDetector::RandomGram(const std::vector<std::string>& grams) {
  return grams[static_cast<size_t>(RandomIndex(0, static_cast<int32_t>(grams.size()) - 1))];
}

std::vector<float> LangDetector::Detect(const std::string& text) {
  const size_t languages_count = languages.size();
  std::vector<float> final_scores(languages_count + 1, 0.0f);
  // Empty text leaves even the last entry at 0, unlike text whose n-grams are all unknown.
  if (text.empty()) return final_scores;

  const size_t examined = std::min(text.size(), static_cast<size_t>(text_byte_limit));
  const std::vector<uint32_t> code_sequence = ToCodeSequence(text.data(), examined);
  // The n-grams as ExtractNgrams lists them, each resolved to its profile
  // entry once: a draw then picks the entry, not a key to look up again.
  std::vector<const std::vector<double>*> grams;
  ForEachNgram(code_sequence, [&](const uint32_t* codes, size_t count) {
    const auto it = profile.find(NgramKey(codes, count));
    // The pointers stay valid because Detect does not change the profile map.
    if (it != profile.end()) grams.push_back(&it->second);
  });
  if (grams.empty()) {
    final_scores[languages_count] = 1.0f;
    return final_scores;
  }

  std::vector<float> scores(languages_count);
  for (int32_t t = 0; t < trials; ++t) {
    std::fill(scores.begin(), scores.end(), static_cast<float>(1.0 / static_cast<double>(languages_count)));
    const float alpha = smoothing + RandomGaussian(0.0f, 1.0f) * smoothing_spread;
    for (int32_t j = 0;; ++j) {
      // As UpdateScores(RandomGram(grams), ...): the same single draw.
      const int32_t drawn = RandomIndex(0, static_cast<int32_t>(grams.size()) - 1);
      MultiplyScores(*grams[static_cast<size_t>(drawn)], scores, alpha);
      // Rescaling every fifth step keeps the products within float range: five factors near
      // 0.00005 make about 3e-22. Leaving the loop just after it means each trial adds scores that
      // sum to 1. The checks fall at j = 0, 5, 10 and so on, so a trial takes at most 1001 draws.
      if (j % 5 == 0) {
        const float largest = NormalizeScores(scores);
        if (largest > stop_probability || j >= update_limit) break;
      }
    }
    for (size_t i = 0; i < languages_count; ++i) final_scores[i] += scores[i];
  }
  for (float& s : final_scores) {
    s /= static_cast<float>(trials);
    // The floor applies to the average: a language that wins one trial of seven has about 0.143
    // and stays, while smaller shares become 0, so the scores may sum to less than 1.
    if (score_floor > s) s = 0.0f;
  }
  return final_scores;
}

}  // namespace langdetect
}  // namespace kivo
