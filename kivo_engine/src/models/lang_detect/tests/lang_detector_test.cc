/*
 * Checks the detector with small hand-made profiles, then with the checked-in one. Most profiles
 * are written by AppendProfileRecord or ProfileBuilder and read back by LangDetector, so writer
 * and reader are tested against each other; malformed records are assembled byte by byte. As the
 * detector samples at random, the language tests check ranges and the winning language rather than
 * exact scores. Exact comparisons are kept for texts without known n-grams and for detectors in
 * equal random states.
 */
#include "kivo_engine/src/models/lang_detect/lang_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kivo_engine/src/models/lang_detect/profile_builder.h"

namespace {

using kivo::langdetect::AppendProfileRecord;
using kivo::langdetect::kLanguageCount;
using kivo::langdetect::kMalformedProfile;
using kivo::langdetect::kScoreCount;
using kivo::langdetect::LangDetector;
using Entries = std::vector<std::pair<int, double>>;

// Positions in kLanguageCodes; inserting a code before one of these shifts it and makes the
// fixture name another language.
constexpr int kDe = 8;
constexpr int kEn = 10;
constexpr int kFr = 15;
constexpr int kRu = 38;

std::string Key(const std::u32string& grams) {
  std::vector<uint32_t> codes(grams.begin(), grams.end());
  return kivo::langdetect::NgramKey(codes.data(), codes.size());
}

// A small profile: a few words' n-grams, each belonging mostly to one of
// English, German, French and Russian, plus some shared letters.
std::string FixtureProfile() {
  std::string out;
  // The probabilities are invented and need not add up to 1 per language; a language missing from
  // a row reads as 0.
  const struct {
    std::u32string gram;
    Entries entries;
  } records[] = {
      {U"e", {{kEn, 0.10}, {kDe, 0.15}, {kFr, 0.14}}},
      {U"t", {{kEn, 0.09}, {kDe, 0.06}, {kFr, 0.07}}},
      {U"th", {{kEn, 0.03}}},
      {U" th", {{kEn, 0.02}}},
      {U"the", {{kEn, 0.02}}},
      {U"he ", {{kEn, 0.01}, {kDe, 0.0005}}},
      {U"ch", {{kDe, 0.03}, {kFr, 0.005}}},
      {U"sch", {{kDe, 0.01}}},
      {U"ich", {{kDe, 0.01}}},
      {U"ie", {{kDe, 0.02}, {kFr, 0.002}}},
      {U"eau", {{kFr, 0.005}}},
      {U"ou", {{kFr, 0.02}, {kEn, 0.004}}},
      {U" le", {{kFr, 0.01}}},
      {U"о", {{kRu, 0.11}}},
      {U"пр", {{kRu, 0.01}}},
      {U"при", {{kRu, 0.005}}},
      {U"ет", {{kRu, 0.006}}},
  };
  for (const auto& r : records) AppendProfileRecord(Key(r.gram), r.entries, out);
  return out;
}

void ExpectScoreInvariants(const std::vector<float>& scores) {
  // A failed ASSERT returns from this helper, so the indexing below does not run on a vector of
  // the wrong size.
  ASSERT_EQ(scores.size(), static_cast<size_t>(kScoreCount));
  double sum = 0.0;
  for (int i = 0; i < kLanguageCount; ++i) {
    EXPECT_TRUE(scores[i] == 0.0f || scores[i] >= 0.1f) << i << ": " << scores[i];
    sum += scores[i];
  }
  // The sum may fall well below 1, because shares under the floor have been set to 0.
  EXPECT_LE(sum, 1.0 + 1e-5);
  // Holds just for texts with at least one known n-gram, so callers must not pass others.
  EXPECT_EQ(scores[kLanguageCount], 0.0f);
}

// Leaves out the last entry, which is no language. On a tie the lower index wins, so all-zero
// scores answer 0.
int Top(const std::vector<float>& scores) {
  return static_cast<int>(std::max_element(scores.begin(), scores.begin() + kLanguageCount) - scores.begin());
}

TEST(LangDetectorTest, TextsWithoutKnownNgramsAnswerTheLastEntry) {
  LangDetector detector(FixtureProfile());
  ASSERT_EQ(detector.load_status(), 0);
  EXPECT_EQ(detector.language_codes().size(), 55u);
  EXPECT_EQ(detector.language_codes()[53], "zh-cn");

  // Empty text gives zeros throughout, while the texts below put 1 in the last entry; callers can
  // tell the two apart.
  EXPECT_EQ(detector.Detect(""), std::vector<float>(kScoreCount, 0.0f));
  std::vector<float> none(kScoreCount, 0.0f);
  none[kLanguageCount] = 1.0f;
  for (const std::string text : {"123 !?", "     ", "xyz qqq", "\xE4\xB8\x80"}) {
    EXPECT_EQ(detector.Detect(text), none) << text;
  }
}

TEST(LangDetectorTest, NonUtf8TextThrows) {
  LangDetector detector(FixtureProfile());
  try {
    // The known n-grams before the bad byte do not help: the text is converted as a whole before
    // any lookup. 0x80 is a continuation byte and cannot start a character.
    detector.Detect("the \x80");
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "can't encode string: may not utf-8 encoding");
  }
}

// In the last check the known n-grams are all Russian, with p of 0.01 or 0.005, so each draw
// multiplies the odds against any other language by about 200 or 100. One draw gives at most about
// 201 / (201 + 54) = 0.79; by the next check, after six draws, the stop value is passed.
TEST(LangDetectorTest, ScoresFavourTheLanguageOfTheText) {
  LangDetector detector(FixtureProfile());
  const struct {
    const char* text;
    int language;
  } cases[] = {
      {"the thin thistle", kEn},
      {"ich sie schiebe", kDe},
      {"le beau bureau", kFr},
      {u8"привет про окно", kRu},
  };
  for (const auto& c : cases) {
    const std::vector<float> scores = detector.Detect(c.text);
    ExpectScoreInvariants(scores);
    EXPECT_EQ(Top(scores), c.language) << c.text;
    EXPECT_GT(scores[c.language], 0.5f) << c.text;
  }
  // An n-gram of one language only drives its score to the stop value.
  EXPECT_GT(detector.Detect(u8"при при")[kRu], 0.99f);
}

// A profile that knows every n-gram over the given code points.
kivo::langdetect::NgramProfile EveryNgramOf(const std::u32string& alphabet) {
  // The values stay empty because ExtractNgrams looks at keys alone. Eight code points give 8 + 64
  // + 512 = 584 keys, the lone space among them, so its absence from the results comes from
  // ForEachNgram and not from the profile.
  kivo::langdetect::NgramProfile profile;
  for (char32_t a : alphabet) {
    profile[Key({a})] = {};
    for (char32_t b : alphabet) {
      profile[Key({a, b})] = {};
      for (char32_t c : alphabet) profile[Key({a, b, c})] = {};
    }
  }
  return profile;
}

// In " USA " the U follows a space, so it is still visited. S and A each follow a capital and are
// skipped, though they enter the buffer. The closing space ends the run with "SA " in the buffer,
// which yields "SA " and "A ".
TEST(LangDetectorTest, NgramsAreTheSuffixesAtEachPosition) {
  const struct {
    std::u32string codes;
    std::vector<std::u32string> grams;
  } cases[] = {
      // Every suffix, longest first; a lone space is never looked up, and a
      // space starts the buffer anew.
      {U"ab cd", {U" a", U"a", U" ab", U"ab", U"b", U"ab ", U"b ", U" c", U"c", U" cd", U"cd", U"d"}},
      {U"abcd", {U" a", U"a", U" ab", U"ab", U"b", U"abc", U"bc", U"c", U"bcd", U"cd", U"d"}},
      // Inside a run of capitals nothing is looked up: at S and A of " USA ".
      {U" USA ", {U" U", U"U", U"SA ", U"A "}},
      {U"Ab", {U" A", U"A", U" Ab", U"Ab", U"b"}},
  };
  const kivo::langdetect::NgramProfile profile = EveryNgramOf(U" abcdUSA");
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (const auto& g : c.grams) expected.push_back(Key(g));
    EXPECT_EQ(kivo::langdetect::ExtractNgrams(std::vector<uint32_t>(c.codes.begin(), c.codes.end()), profile),
              expected);
  }
  // Unknown n-grams are dropped.
  const kivo::langdetect::NgramProfile only_b = {{Key(U"b"), {}}};
  // Both occurrences of b are reported, since the list is not made unique.
  EXPECT_EQ(kivo::langdetect::ExtractNgrams({'a', 'b', ' ', 'b'}, only_b),
            (std::vector<std::string>{Key(U"b"), Key(U"b")}));
}

TEST(LangDetectorTest, OnlyTheFirst12288BytesCount) {
  std::string profile;
  // The profile knows this one letter, so the last entry shows whether the detector saw it: 0 if
  // it did, 1 if not.
  AppendProfileRecord(Key(U"é"), {{kFr, 0.5}}, profile);
  LangDetector detector(profile);
  const std::string e_acute = u8"é";
  // The two bytes of é end at byte 12288, then straddle it.
  EXPECT_EQ(detector.Detect(std::string(12286, '1') + e_acute)[kLanguageCount], 0.0f);
  // The cut leaves half a character at the end. The expected result is "nothing known", not an
  // exception, so a limit that falls inside a character must not make valid text fail.
  EXPECT_EQ(detector.Detect(std::string(12287, '1') + e_acute)[kLanguageCount], 1.0f);
  EXPECT_EQ(detector.Detect(std::string(12288, '1') + e_acute)[kLanguageCount], 1.0f);
}

TEST(LangDetectorTest, RandomStateIsPerDetectorAndCopied) {
  const std::string text = "the ich le ou";
  LangDetector first(FixtureProfile());
  LangDetector second(FixtureProfile());
  // Both generators start from the same fixed seed and have made no draws yet, so even the sampled
  // scores match exactly.
  EXPECT_EQ(first.Detect(text), second.Detect(text));
  // The copy is taken after one Detect, so it must continue from the advanced state; reseeding it
  // would replay the first call's draws instead. Copy construction works here, but the const
  // members rule out copy assignment.
  LangDetector copy = first;
  EXPECT_EQ(first.Detect(text), copy.Detect(text));
}

TEST(LangDetectorTest, NormalizeScoresReturnsTheLargestShare) {
  std::vector<float> scores = {1.0f, 3.0f, 0.0f, 4.0f};
  // The sum is 8, so the largest share is 4 / 8.
  EXPECT_FLOAT_EQ(LangDetector::NormalizeScores(scores), 0.5f);
  EXPECT_FLOAT_EQ(scores[0] + scores[1] + scores[2] + scores[3], 1.0f);
}

// Bytes in the host's order, which on a little-endian machine are those AppendProfileRecord
// writes.
std::string Double(double value) {
  std::string bytes(8, '\0');
  std::memcpy(&bytes[0], &value, 8);
  return bytes;
}

TEST(LangDetectorProfileTest, RecordsAreReadAsLaidOut) {
  std::string bytes;
  AppendProfileRecord(Key(U"ab"), {{0, 0.25}, {54, 0.5}}, bytes);
  AppendProfileRecord(Key(U"c"), {{3, 0.125}}, bytes);
  AppendProfileRecord(Key(U"ab"), {{7, 0.75}}, bytes);  // a repeated key replaces the record
  AppendProfileRecord(Key(U"d"), {}, bytes);
  // Key length 8, two code points of four bytes, entry count 2, then language index 0. The
  // explicit length 11 is needed because the literal contains zero bytes, and the split after \x08
  // stops the letter a from being read as another hex digit.
  ASSERT_EQ(bytes.substr(0, 11), std::string("\x08" "a\0\0\0b\0\0\0" "\x02" "\x00", 11));
  LangDetector detector(bytes);
  ASSERT_EQ(detector.load_status(), 0);
  const auto& profile = detector.ngram_profile();
  // Four records but three keys, as "ab" occurs twice.
  ASSERT_EQ(profile.size(), 3u);
  // The later record replaces the earlier one whole: languages 0 and 54 are back at 0 instead of
  // being merged with language 7.
  std::vector<double> ab(55, 0.0);
  ab[7] = 0.75;
  EXPECT_EQ(profile.at(Key(U"ab")), ab);
  EXPECT_EQ(profile.at(Key(U"c"))[3], 0.125);
  // A record without entries still makes its n-gram known, with 0 for each language.
  EXPECT_EQ(profile.at(Key(U"d")), std::vector<double>(55, 0.0));
  EXPECT_EQ(LangDetector(std::string()).load_status(), 0);
}

// The first four cases put a good record ahead of the broken one, to show that it is dropped too.
// Index 55 is the first one out of range, and NaN is there because a plain "below 0 or above 1"
// test would let it through.
TEST(LangDetectorProfileTest, MalformedProfilesAreRefused) {
  std::string good;
  AppendProfileRecord(Key(U"ab"), {{0, 0.25}, {54, 0.5}}, good);
  const std::string key = Key(U"x");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"key cut short", good + std::string("\x08" "ab", 3)},
      {"entry count missing", good + "\x04" + key},
      {"entry cut short", good + "\x04" + key + "\x01" + "\x02" + Double(0.5).substr(0, 7)},
      {"fewer entries than counted", good + "\x04" + key + "\x02" + "\x02" + Double(0.5)},
      {"language index 55", "\x04" + key + "\x01" + "\x37" + Double(0.5)},
      {"language index 255", "\x04" + key + "\x01" + "\xFF" + Double(0.5)},
      {"NaN probability", "\x04" + key + "\x01" + "\x02" + Double(std::numeric_limits<double>::quiet_NaN())},
      {"negative probability", "\x04" + key + "\x01" + "\x02" + Double(-0.5)},
      {"huge probability", "\x04" + key + "\x01" + "\x02" + Double(1e300)},
  };
  for (const auto& c : cases) {
    // The log line goes to stderr; capturing it allows the count of exactly one line per refusal.
    testing::internal::CaptureStderr();
    LangDetector detector(c.bytes);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(detector.load_status(), kMalformedProfile) << c.what;
    EXPECT_NE(log.find("n-gram profile refused"), std::string::npos) << c.what;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // Refused whole: nothing of the good record before it is kept.
    EXPECT_TRUE(detector.ngram_profile().empty()) << c.what;
    // A refused detector can still be used. The good record knows "ab", so a 1 here also shows
    // that nothing of it was kept.
    EXPECT_EQ(detector.Detect("ab")[kLanguageCount], 1.0f);

    std::shared_ptr<LangDetector> made;
    testing::internal::CaptureStderr();
    EXPECT_EQ(LangDetector::Create(c.bytes, &made), kMalformedProfile) << c.what;
    testing::internal::GetCapturedStderr();
    // Create must leave the pointer unset when it refuses the data.
    EXPECT_EQ(made, nullptr);
  }
  std::shared_ptr<LangDetector> made;
  EXPECT_EQ(LangDetector::Create(good, &made), 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ngram_profile().size(), 1u);
}

TEST(LangDetectorProfileTest, BuilderWritesRelativeFrequencies) {
  kivo::langdetect::ProfileBuilder builder;
  builder.AddText(kEn, "ab");
  builder.AddText(kEn, "ab");
  builder.AddText(kDe, "b");
  // A minimum count of 1 and a cap of 300 cut nothing, so the values below are plain ratios:
  // English a has 2 of 4 unigrams, and " ab" is 2 of 2 trigrams.
  LangDetector detector(builder.Build({300, 1}));
  ASSERT_EQ(detector.load_status(), 0);
  const auto& profile = detector.ngram_profile();
  // English unigrams: a, b (once each per text); bigrams " a", "ab"; trigram " ab".
  EXPECT_DOUBLE_EQ(profile.at(Key(U"a"))[kEn], 0.5);
  EXPECT_DOUBLE_EQ(profile.at(Key(U"b"))[kEn], 0.5);
  EXPECT_DOUBLE_EQ(profile.at(Key(U"b"))[kDe], 1.0);
  EXPECT_DOUBLE_EQ(profile.at(Key(U" ab"))[kEn], 1.0);
  EXPECT_DOUBLE_EQ(profile.at(Key(U" b"))[kDe], 1.0);
  // The key exists through English; German never had this bigram and so reads 0.
  EXPECT_EQ(profile.at(Key(U"ab"))[kDe], 0.0);
  // Lone spaces are not visited, so they take no part in the unigram totals either.
  EXPECT_EQ(profile.count(Key(U" ")), 0u);
  // The per-length cap keeps the most frequent; a minimum count drops rare ones.
  LangDetector capped(builder.Build({1, 2}));
  // English a and b both have count 2, and the tie goes to the smaller key, a; in the same way "
  // a" beats "ab". The German n-grams have count 1 and fall below the minimum of 2.
  EXPECT_EQ(capped.ngram_profile().count(Key(U"b")), 0u);  // cut by the cap (and German b is rare)
  EXPECT_EQ(capped.ngram_profile().size(), 3u);             // English: a, " a", " ab"
}

// The checked-in profile, made from Debian's word lists with the ideograph
// classes above. Word lists are rough stand-ins for text, so the sentences
// are plain ones.
TEST(LangDetectorProfileTest, GeneratedProfileRecognisesPlainSentences) {
  const std::string path = std::string(KIVO_SOURCE_DIR) + "/kivo_engine/src/models/lang_detect/data/ngram_profile.bin";
  // Binary mode matters: a text-mode stream may alter bytes on some platforms, and the records are
  // raw lengths and doubles.
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  LangDetector detector(bytes);
  ASSERT_EQ(detector.load_status(), 0);
  const struct {
    const char* text;
    const char* language;
  } cases[] = {
      {"The weather is lovely today and we are going for a walk in the park", "en"},
      {"Das Wetter ist heute schön und wir gehen im Park spazieren", "de"},
      {"Le gouvernement français a annoncé de nouvelles mesures pour soutenir les entreprises", "fr"},
      {"Hoy hace buen tiempo y vamos a dar un paseo por el parque", "es"},
      {"Oggi il tempo è bello e andiamo a fare una passeggiata nel parco", "it"},
      {"De regering heeft nieuwe maatregelen aangekondigd om bedrijven te steunen", "nl"},
      {"Bugün hava çok güzel ve parka yürüyüşe gidiyoruz", "tr"},
      {u8"Hôm nay trời đẹp và chúng tôi đi dạo trong công viên", "vi"},
      {u8"Сьогодні гарна погода, і ми йдемо гуляти в парк", "uk"},
      {u8"Σήμερα ο καιρός είναι ωραίος και πάμε βόλτα στο πάρκο", "el"},
      {u8"مرحبا بكم في موقعنا، نتمنى لكم يوما سعيدا", "ar"},
      {u8"היום מזג האוויר נעים ואנחנו הולכים לטייל בפארק", "he"},
      {u8"आज मौसम अच्छा है और हम पार्क में टहलने जा रहे हैं", "hi"},
      {u8"วันนี้อากาศดีและเราจะไปเดินเล่นในสวนสาธารณะ", "th"},
      {u8"오늘은 날씨가 좋아서 공원에 산책하러 갑니다", "ko"},
      {u8"今日は天気がいいので公園を散歩します", "ja"},
      {u8"今天天气很好，我们去公园散步", "zh-cn"},
      {u8"今天天氣很好，我們去公園散步", "zh-tw"},
  };
  // One detector serves all sentences, so its random state runs on from case to case. The fixed
  // seed makes the whole run repeatable, but adding or reordering cases changes the draws of those
  // after them.
  for (const auto& c : cases) {
    const std::vector<float> scores = detector.Detect(c.text);
    ExpectScoreInvariants(scores);
    // Comparing the code and not an index keeps the table readable; the std::string on the left
    // makes this a comparison of contents, not of pointers.
    EXPECT_EQ(detector.language_codes()[Top(scores)], c.language) << c.text;
  }
}

}  // namespace
