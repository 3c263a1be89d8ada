/*
 * Counts n-grams per language and writes the frequent ones as profile records. AddText gathers
 * counts and per-length totals, and Build, which changes nothing, may be called repeatedly with
 * different options. Build selects per language and length, then regroups by key, because a record
 * holds one n-gram with all its languages.
 */
#include "kivo_engine/src/models/lang_detect/profile_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kivo {
namespace langdetect {

void AppendProfileRecord(const std::string& key, const std::vector<std::pair<int, double>>& entries,
                         std::string& out) {
  // Both sizes are stored in one byte. The check runs before the first write, so a refused record
  // leaves out unchanged.
  if (key.size() > 255 || entries.size() > 255) throw std::invalid_argument("profile record too long");
  out.push_back(static_cast<char>(key.size()));
  out += key;
  out.push_back(static_cast<char>(entries.size()));
  for (const auto& entry : entries) {
    out.push_back(static_cast<char>(entry.first));
    uint64_t bits = 0;
    std::memcpy(&bits, &entry.second, sizeof bits);
    for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>((bits >> (8 * b)) & 0xFFu));
  }
}

void ProfileBuilder::AddText(int language, const std::string& text) {
  if (language < 0 || language >= kLanguageCount) throw std::out_of_range("language index");
  // Converted before any count changes, so a text that throws adds nothing.
  const std::vector<uint32_t> codes = ToCodeSequence(text.data(), text.size());
  auto& counts = counts_[language];
  auto& totals = totals_[language];
  ForEachNgram(codes, [&](const uint32_t* ngram, size_t n) {
    ++counts[NgramKey(ngram, n)];
    ++totals[n - 1];
  });
}

std::string ProfileBuilder::Build(const Options& options) const {
  std::map<std::string, std::vector<std::pair<int, double>>> records;
  for (int language = 0; language < kLanguageCount; ++language) {
    std::array<std::vector<std::pair<uint64_t, const std::string*>>, 3> by_length;
    for (const auto& kv : counts_[language]) {
      if (kv.second < static_cast<uint64_t>(options.min_count)) continue;
      // Key sizes of 4, 8 and 12 bytes select lists 0, 1 and 2.
      by_length[kv.first.size() / 4 - 1].emplace_back(kv.second, &kv.first);
    }
    for (size_t n = 0; n < 3; ++n) {
      auto& grams = by_length[n];
      // Most frequent first; equal counts in key order, so the result never
      // depends on anything but the samples.
      std::sort(grams.begin(), grams.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first > y.first : *x.second < *y.second;
      });
      if (grams.size() > static_cast<size_t>(options.max_ngrams_per_length)) {
        grams.resize(static_cast<size_t>(options.max_ngrams_per_length));
      }
      for (const auto& gram : grams) {
        // The total still includes n-grams dropped by min_count or the cap, so cutting more does
        // not raise the frequencies of those kept.
        records[*gram.second].emplace_back(
            language, static_cast<double>(gram.first) / static_cast<double>(totals_[language][n]));
      }
    }
  }
  std::string out;
  for (const auto& record : records) AppendProfileRecord(record.first, record.second, out);
  return out;
}

}  // namespace langdetect
}  // namespace kivo
