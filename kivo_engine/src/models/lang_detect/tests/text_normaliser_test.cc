/*
 * Encodes chosen code points as UTF-8, runs them through the whole normalisation and compares the
 * resulting sequences; URL and mail removal, block lookup, the upper-case set and the ideograph
 * tables are also checked directly. Where the full path is used, an expected value reflects all
 * its steps: removal, the minority-Latin drop, composition and the per-character mapping. The
 * table checks pin counts, order and sample entries, so a change in class sizes needs new numbers
 * here too.
 */
#include "kivo_engine/src/models/lang_detect/text_normaliser.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kivo_engine/src/models/lang_detect/cjk_class_table.h"

namespace {

using kivo::langdetect::GetCjkMap;
using kivo::langdetect::ToCodeSequence;
using Codes = std::vector<uint32_t>;

// Passing data and size rather than a C string keeps NUL bytes, which the Basic Latin loop below
// feeds in as one-character texts.
Codes Normalise(const std::string& text) { return ToCodeSequence(text.data(), text.size()); }

// UTF-8 of one code point.
std::string Utf8(uint32_t c) {
  std::string s;
  // The value picks one to four bytes: the lead byte carries the top bits and each later byte six
  // more. For U+3042, 0x3042 >> 12 is 3, hence E3, followed by 81 and 82.
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// A braced list of two or more codes picks this overload, so a case can place a mark straight
// after its base.
std::string Utf8(const Codes& codes) {
  std::string s;
  for (const uint32_t c : codes) s += Utf8(c);
  return s;
}

// Each input is a single character, so neither composition nor the Latin drop can change it and
// the per-character mapping shows alone. Pairs with equal values pin characters that must stay,
// such as U+0218, whose small partner U+0219 does change.
TEST(TextNormaliserTest, CharactersMapByBlock) {
  struct Case {
    uint32_t in;
    uint32_t out;
  };
  const Case cases[] = {
      {0x00E9, 0x00E9}, {0x00A0, 0x20},   {0x00AB, 0x20},   {0x00B0, 0x20},   {0x00BB, 0x20},
      {0x0219, 0x015F}, {0x021B, 0x0163}, {0x0218, 0x0218}, {0x06CC, 0x064A}, {0x0627, 0x0627},
      {0x1EA0, 0x1EC3}, {0x1EA1, 0x1EA1}, {0x2014, 0x20},   {0x2026, 0x20},   {0x3041, 0x3042},
      {0x3093, 0x3042}, {0x30AB, 0x30A2}, {0x30FC, 0x30A2}, {0x3106, 0x3105}, {0x31A0, 0x3105},
      {0xAC01, 0xAC00}, {0xD7A3, 0xAC00}, {0x0416, 0x0416}, {0x4E00, 0x4E00}, {0x6934, 0x4F7C},
      {0x1F600, 0x1F600},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Normalise(Utf8(c.in)), Codes{c.out}) << std::hex << c.in;
  }
  // Basic Latin: letters stay, everything else (NUL included) is a space.
  for (uint32_t c = 0; c < 0x80; ++c) {
    // 0x5B to 0x60 lie between the two letter runs and must become spaces, although the
    // minority-Latin drop counts them as Latin.
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    EXPECT_EQ(Normalise(std::string(1, static_cast<char>(c))), Codes{letter ? c : 0x20u}) << c;
  }
}

// NormalizeChar chooses its case by the first code of a block; these names tie the blocks it
// handles to the rows of the block table.
TEST(TextNormaliserTest, BlocksActedOnAreTheNamedOnes) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x0041, "Basic Latin"},          {0x00E9, "Latin-1 Supplement"},
      {0x0219, "Latin Extended-B"},     {0x06CC, "Arabic"},
      {0x1EA0, "Latin Extended Additional"}, {0x2014, "General Punctuation"},
      {0x3042, "Hiragana"},             {0x30A2, "Katakana"},
      {0x3105, "Bopomofo"},             {0x31A0, "Bopomofo Extended"},
      {0x9FFF, "CJK Unified Ideographs"}, {0xAC00, "Hangul Syllables"},
  };
  for (const auto& c : cases) {
    const auto* block = kivo::langdetect::UnicodeBlockOf(c.first);
    // A null block has to end the test here, because the next check reads its name.
    ASSERT_NE(block, nullptr) << std::hex << c.first;
    EXPECT_STREQ(block->name, c.second);
  }
  // 0x110000 is one past the last Unicode code point, so no block may claim it.
  EXPECT_EQ(kivo::langdetect::UnicodeBlockOf(0x110000), nullptr);
}

TEST(TextNormaliserTest, VietnameseBaseAndMarkCompose) {
  EXPECT_EQ(Normalise(Utf8({0x61, 0x301})), Codes{0xE1});
  // A + dot below composes to U+1EA0, which the per-character step maps on.
  EXPECT_EQ(Normalise(Utf8({0x41, 0x323})), Codes{0x1EC3});
  // Canonical composition reorders marks: Â + dot below is U+1EAC.
  EXPECT_EQ(Normalise(Utf8({0xC2, 0x323})), Codes{0x1EAC});
  EXPECT_EQ(kivo::langdetect::VietnameseComposed[0][0], 0xC0u);
  EXPECT_EQ(kivo::langdetect::VietnameseComposed[0][2], 0xCCu);
  EXPECT_EQ(kivo::langdetect::VietnameseComposed[4][23], 0x1EF1u);
  // A mark after a non-base stays; a base at the end stays; one mark only.
  EXPECT_EQ(Normalise(Utf8({0x62, 0x301, 0x61})), (Codes{0x62, 0x301, 0x61}));
  // The two marks count as another script against one Latin letter, but 2 x 1 is not below 2, so
  // the o survives to be composed.
  EXPECT_EQ(Normalise(Utf8({0x6F, 0x300, 0x301})), (Codes{0xF2, 0x301}));
}

TEST(TextNormaliserTest, UrlsAndMailAddressesBecomeOneSpace) {
  struct Case {
    std::string in;
    std::string out;  // after removal, before decoding
  };
  // 2076 - 8 - 1 = 2067 letters reach the limit exactly, and one more slash passes it.
  const std::string long_path(2076 - 8 - 1, 'a');  // "https://" + path + "/" = 2076 bytes
  const Case cases[] = {
      {"ab https://x.y/z cd", "ab   cd"},
      {"go http://a.b/c?d=e&f#g now", "go   now"},
      {"sftp://h.x/p q", "s  q"},
      {"file:///tmp/x y", "  y"},
      {"ab https://x.y/z", "ab https://x.y/z"},  // to the end of the text: kept
      {"x https://" + long_path + "/ y", "x   y"},
      {"x https://" + long_path + "// y", "x https://" + long_path + "// y"},  // 2077 bytes: kept
      {"me@x.org says", "  says"},                                           // from the first byte on
      {"write to me@x.org now", "write to  now"},  // the byte before goes too
      {"write to me@x.org", "write to me@x.org"},
      {"a " + std::string(63, 'l') + "@d.e z", "a  z"},
      {"a " + std::string(64, 'l') + "@d.e z", "a " + std::string(64, 'l') + "@d.e z"},
      {"@x.y z", "@x.y z"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    // Called directly to show the byte-level effect: the spaces on both sides of a URL survive
    // next to the one put in its place.
    kivo::langdetect::RemoveUrlsAndMails(text);
    EXPECT_EQ(text, c.out) << c.in.substr(0, 40);
  }
  // Three spaces stay in a row, since normalisation does not merge them.
  Codes expected = {'a', 'b', 0x20, 0x20, 0x20, 'c', 'd'};
  EXPECT_EQ(Normalise("ab https://x.y/z cd"), expected);
}

TEST(TextNormaliserTest, LatinLettersDropOnlyFromMinorityLatinText) {
  // Six Cyrillic letters, two Latin: 2 x 2 < 6, the Latin letters go.
  EXPECT_EQ(Normalise(u8"привет ok"), (Codes{0x43F, 0x440, 0x438, 0x432, 0x435, 0x442, 0x20}));
  // Three Latin, six others: 2 x 3 is not below 6, they stay.
  const Codes kept = Normalise(u8"привет abc");
  // Six Cyrillic letters, one space and three Latin letters make ten.
  EXPECT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.back(), static_cast<uint32_t>('c'));
  // Latin Extended Additional does not count as another script.
  EXPECT_EQ(Normalise(u8"a ỳỳỳỳ").front(), static_cast<uint32_t>('a'));
}

TEST(TextNormaliserTest, Utf8DecodingFailsOnBadLeadAndStopsAtCutSequence) {
  // A continuation byte in lead position, a lead above 0xF3 and a byte that UTF-8 never uses. The
  // first input also shows that a good letter before the bad byte does not save the text.
  for (const std::string& bad : {std::string("a\x80"), std::string("\xF4\x80\x80\x80"), std::string("\xFF")}) {
    // Catching by hand rather than with EXPECT_THROW lets the message be compared as well.
    try {
      Normalise(bad);
      ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "can't encode string: may not utf-8 encoding");
    }
  }
  // A character cut by the end is dropped; what came before stays.
  const std::string cut = std::string("ab") + Utf8(0x3042).substr(0, 2);
  EXPECT_EQ(Normalise(cut), (Codes{'a', 'b'}));
  // Continuation bytes are not checked.
  EXPECT_EQ(Normalise("\xC3" "a"), Codes{0xE1});
}

TEST(TextNormaliserTest, UpperCaseSetHolds665Letters) {
  const auto& upper = kivo::langdetect::UpperCaseLetters;
  EXPECT_EQ(upper.size(), 665u);
  for (const uint32_t c : {0x41u, 0x5Au, 0xC0u, 0xDEu, 0x100u, 0x178u, 0x17Du, 0x391u, 0x42Fu, 0x1EF8u, 0xFF3Au}) {
    EXPECT_TRUE(kivo::langdetect::IsUpperCase(c)) << std::hex << c;
  }
  // 0xD7 and 0x3A2 are gaps between runs of capitals, 0x130 falls between two stepped ranges, and
  // 0x101 is an odd code that a step of 2 skips.
  for (const uint32_t c : {0x61u, 0xD7u, 0xDFu, 0x101u, 0x130u, 0x3A2u, 0x1EF9u, 0x4E00u}) {
    EXPECT_FALSE(kivo::langdetect::IsUpperCase(c)) << std::hex << c;
  }
}

TEST(TextNormaliserTest, IdeographClassesHaveTheirFixedShape) {
  using kivo::langdetect::CjkClassMembers;
  using kivo::langdetect::CjkClassRepresentatives;
  using kivo::langdetect::kCjkClassCount;
  const std::set<uint32_t> representatives(CjkClassRepresentatives, CjkClassRepresentatives + kCjkClassCount);
  EXPECT_EQ(representatives.size(), 126u);
  std::set<uint32_t> seen;
  size_t total = 0;
  for (int cls = 0; cls < kCjkClassCount; ++cls) {
    const uint32_t rep = CjkClassRepresentatives[cls];
    EXPECT_TRUE(rep >= 0x4E01 && rep <= 0x88CF) << cls;
    const auto& list = CjkClassMembers[cls];
    for (size_t i = 0; i < list.count; ++i) {
      const uint32_t m = list.members[i];
      EXPECT_TRUE(m >= 0x4E03 && m <= 0x9F9F) << cls;
      // Strictly rising members rule out a duplicate inside one class; the seen set rules it out
      // across classes.
      if (i > 0) {
        EXPECT_LT(list.members[i - 1], m) << cls;
      }
      // A representative that was also a member could be mapped on to another code, and
      // normalising twice would then differ from normalising once.
      EXPECT_EQ(representatives.count(m), 0u) << std::hex << m;
      EXPECT_TRUE(seen.insert(m).second) << std::hex << m;
    }
    total += list.count;
  }
  EXPECT_EQ(total, 6541u);
  // The map holds one entry per key, so its size equals the total only when no ideograph sits in
  // two classes.
  EXPECT_EQ(GetCjkMap().size(), 6541u);

  const std::pair<int, size_t> sizes[] = {{0, 1}, {3, 98}, {24, 332}, {31, 265}, {107, 213}, {125, 127}};
  for (const auto& s : sizes) EXPECT_EQ(CjkClassMembers[s.first].count, s.second) << s.first;
  const std::pair<uint32_t, uint32_t> examples[] = {
      {0x6934, 0x4F7C}, {0x95B2, 0x88CF}, {0x7DCB, 0x7027}, {0x831C, 0x67D8}, {0x57FC, 0x5742},
      {0x5800, 0x5742}, {0x7984, 0x5F66}, {0x7985, 0x5F66}, {0x4E9C, 0x4E80}, {0x52C5, 0x4E80},
  };
  for (const auto& e : examples) {
    EXPECT_EQ(GetCjkMap().at(e.first), e.second) << std::hex << e.first;
    EXPECT_EQ(Normalise(Utf8(e.first)), Codes{e.second});
  }
  const uint32_t class3_start[] = {0x4E9C, 0x4EEE, 0x5263, 0x5264, 0x5270, 0x52C5};
  // Stops the test before the indexed reads below if the class does not have its expected size.
  ASSERT_EQ(CjkClassMembers[3].count, 98u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(CjkClassMembers[3].members[i], class3_start[i]);
  EXPECT_EQ(CjkClassMembers[5].members[1], 0x5800u);
  // A representative and an unclassed ideograph stay.
  EXPECT_EQ(Normalise(Utf8({0x4F7C, 0x4E00})), (Codes{0x4F7C, 0x4E00}));
}

TEST(TextNormaliserThreadsTest, ConcurrentNormalisationsAgree) {
  const std::string text = Utf8({0x6934, 0x95B2, 0x3042, 0x41, 0x323}) + " ab https://x.y/z cd";
  // Sized before the first thread starts, so the captured references stay valid and each thread
  // writes only its own element.
  std::vector<Codes> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &text] { r = Normalise(text); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  // Four codes from U+0300 on stand against five Latin letters, so nothing is dropped and U+6934
  // comes first, as its representative.
  EXPECT_EQ(results[0].front(), 0x4F7Cu);
}

}  // namespace
