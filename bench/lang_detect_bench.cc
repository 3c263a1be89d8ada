// Language detection of a thousand 100-character texts with the checked-in
// n-gram profile: the texts are cut from plain sentences of twelve languages
// and several scripts. Each iteration scores all thousand; items are texts.
// No peer: no Debian library detects languages over this profile format.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kivo_engine/src/models/lang_detect/lang_detector.h"

namespace {

namespace ld = kivo::langdetect;

// Builds a fixed set of texts from the sentences below, loads the detector from the profile in the
// source tree, and times Detect over the whole set. The texts are cut before the loop, so string
// building is not timed. A profile that is missing or refused, or a text with unexpected scores,
// stops the benchmark with an error.
constexpr int kTexts = 1000;
constexpr size_t kCharacters = 100;

const char* const kSentences[] = {
    "The weather is lovely today and we are going for a walk in the park with friends. ",
    "Das Wetter ist heute schön und wir gehen mit Freunden im Park spazieren. ",
    "Le gouvernement a annoncé de nouvelles mesures pour soutenir les entreprises. ",
    "Hoy hace buen tiempo y vamos a dar un paseo por el parque con amigos. ",
    "Oggi il tempo è bello e andiamo a fare una passeggiata nel parco. ",
    u8"Сегодня хорошая погода, и мы идём гулять в парк с друзьями. ",
    u8"Σήμερα ο καιρός είναι ωραίος και πάμε βόλτα στο πάρκο. ",
    u8"مرحبا بكم في موقعنا، نتمنى لكم يوما سعيدا مع الأصدقاء. ",
    u8"आज मौसम अच्छा है और हम पार्क में टहलने जा रहे हैं। ",
    u8"오늘은 날씨가 좋아서 친구들과 공원에 산책하러 갑니다. ",
    u8"今日は天気がいいので友達と公園を散歩します。",
    u8"今天天气很好，我们和朋友一起去公园散步。",
};

// Appends UTF-8 characters of `source` (repeated) until `count` are taken.
std::string Characters(const std::string& source, size_t offset, size_t count) {
  std::string out;
  // The offset counts bytes, so it can land inside a character; the loop below moves on to the
  // next lead byte. In Cyrillic text with two bytes per letter, offset 7 is the second byte of the
  // fourth letter, and copying starts at byte 8.
  size_t at = offset % source.size();
  while ((static_cast<unsigned char>(source[at]) & 0xC0) == 0x80) at = (at + 1) % source.size();
  // Copies byte by byte and counts a character once the next byte is no continuation byte, so the
  // result never ends in a partial character. Wrapping to the start also counts, as a sentence
  // begins with a lead byte.
  for (size_t taken = 0; taken < count;) {
    out += source[at];
    at = (at + 1) % source.size();
    if ((static_cast<unsigned char>(source[at]) & 0xC0) != 0x80) ++taken;
  }
  return out;
}

void BM_LangDetectThousandTexts(benchmark::State& state) {
  std::ifstream file(std::string(KIVO_SOURCE_DIR) + "/kivo_engine/src/models/lang_detect/data/ngram_profile.bin",
                     std::ios::binary);
  const std::string profile((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ld::LangDetector detector(profile);
  // A file that cannot be opened reads as an empty string, which is caught here along with a
  // refused profile.
  if (profile.empty() || detector.load_status() != 0) {
    state.SkipWithError("n-gram profile missing or refused");
    return;
  }
  std::vector<std::string> texts;
  const size_t sentences = sizeof(kSentences) / sizeof(kSentences[0]);
  for (int i = 0; i < kTexts; ++i) {
    // Texts i and i + 12 share a sentence but start 84 bytes apart before wrapping, which varies
    // the cut. With 1000 texts, the first four sentences are used 84 times and the others 83.
    texts.push_back(Characters(kSentences[i % sentences], static_cast<size_t>(i) * 7, kCharacters));
  }
  for (auto _ : state) {
    for (const std::string& text : texts) {
      const std::vector<float> scores = detector.Detect(text);
      if (scores.size() != static_cast<size_t>(ld::kScoreCount) || scores[ld::kLanguageCount] != 0.0f) {
        state.SkipWithError("a text gave no scores");
        return;
      }
      benchmark::DoNotOptimize(scores.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_LangDetectThousandTexts)->Unit(benchmark::kMillisecond);

}  // namespace
