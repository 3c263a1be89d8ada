/*
 * Checks the Huffman packing of text resources, from single codes to whole files. A packed
 * resource is a little-endian 32-bit book length, the book as text of "byte-count " entries, a
 * second length, and a bit string whose first byte tells how many bits of the last byte are used.
 * The book stores counts and not codes, so the unpacker has to rebuild the very tree the packer
 * used, which is why the tests pin down sort order and tie-breaking. Broken input must produce a
 * status, a log line and an empty text.
 */
#include "kivo_engine/src/models/kws/kws_resource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

// Takes ints so that values above 127 can be listed without a narrowing error, and builds the
// string byte by byte so that zeros are kept.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// A lexicon-like text of the size the spotter's resources have.
std::string LexiconText() {
  std::string text;
  // Fixed seed, and plain remainders instead of a distribution class, whose results differ between
  // libraries: the text is the same everywhere. A line looks like "ni3hao3 ni3_2 hao3_0".
  std::mt19937 rng(3);
  const char* syllables[] = {"ni3", "hao3", "zai4", "jian4", "tian1", "qi4", "ma5", "shi2"};
  for (int line = 0; line < 4000; ++line) {
    const int words = 1 + static_cast<int>(rng() % 3);
    std::string word, units;
    for (int w = 0; w < words; ++w) {
      const char* s = syllables[rng() % 8];
      word += s;
      units += std::string(" ") + s + "_" + std::to_string(rng() % 5);
    }
    text += word + units + "\n";
  }
  return text;
}

TEST(KwsResourceTest, WorkedExampleAbc) {
  const std::string packed = PackResource("abc");
  const std::string book = "97-1 98-1 99-1 ";
  // The book is 15 characters long. With the codes below, "abc" is 10 11 0, five bits stored
  // lowest bit first: 1 + 4 + 8 = 13, after the header 5. The length 2 counts the header and the
  // data byte.
  EXPECT_EQ(packed, Bytes({15, 0, 0, 0}) + book + Bytes({2, 0, 0, 0, 5, 13}));
  const auto root = BuildHuffmanTree(BuildFrequencyTable("abc"));
  const auto codes = BuildHuffmanCodes(root.get());
  // The lighter node goes left, and left is bit 0: c with count 1 is taken before the joined a and
  // b with count 2.
  EXPECT_EQ(codes['c'], std::vector<bool>({false}));
  EXPECT_EQ(codes['a'], std::vector<bool>({true, false}));
  EXPECT_EQ(codes['b'], std::vector<bool>({true, true}));
  std::string text;
  EXPECT_EQ(UnpackResource(packed, &text), 0);
  EXPECT_EQ(text, "abc");
}

TEST(KwsResourceTest, HighBytesAreNegativeAndSortFirst) {
  const std::string book = WriteCodeBook(BuildFrequencyTable(Bytes({'a', 195, 195, 'a', 'z'})));
  // Byte 195 is -61 as a signed char and sorts before the letters. The minus sign is thus both
  // sign and separator, and the parser has to tell them apart in "-61-2".
  EXPECT_EQ(book, "-61-2 97-2 122-1 ");
  KwsFrequencyTable parsed;
  ASSERT_TRUE(ParseCodeBook(book, &parsed));
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(parsed[0].first), 195);
}

TEST(KwsResourceTest, EqualCountInnerNodesTakeTheLaterMadeFirst) {
  // a, b -> inner 2 (order 2); c, d -> inner 2 (order 1, made later); these
  // two joined with the later one on the left.
  const auto root = BuildHuffmanTree(BuildFrequencyTable("abcd"));
  ASSERT_FALSE(root->IsLeaf());
  // Both inner nodes have count 2, so only the order field decides. With the opposite choice the
  // codes would change while the book stayed the same, and existing packed data would decode to
  // other text.
  EXPECT_EQ(root->left->order, 1);
  EXPECT_EQ(root->right->order, 2);
}

TEST(KwsResourceTest, PackThenUnpackRestoresTheText) {
  std::mt19937 rng(9);
  std::string random(64 * 1024, '\0');
  for (char& c : random) c = static_cast<char>(rng() & 0xFF);
  // The single-byte text gives a tree that is just one leaf, where the path from the root has no
  // bits, yet the length of 1000 must survive. The random text brings in zero and negative bytes.
  const struct { const char* name; std::string text; } cases[] = {
      {"64 kB random", random},
      {"lexicon", LexiconText()},
      {"one distinct byte", std::string(1000, 'x')},
      {"empty", ""},
      {"bits a multiple of 8", "aaaabbbb"},  // a 8-symbol two-leaf code: 8 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty so that the empty case proves the output is replaced and not appended to.
    std::string text = "stale";
    ASSERT_EQ(UnpackResource(PackResource(c.text), &text), 0);
    EXPECT_EQ(text, c.text);
  }
  const std::string bits = PackResource("aaaabbbb");
  // Two symbols with one-bit codes make exactly 8 bits, hence one data byte, and the header is the
  // byte before it.
  EXPECT_EQ(bits[bits.size() - 2], 0) << "full last byte: header 0";
}

TEST(KwsResourceTest, BitStringEdges) {
  std::vector<bool> bits{true};
  {
    kivo_test::LogCapture log;
    // A lone header 0 is the valid form of no bits at all; it clears the vector and logs nothing.
    EXPECT_TRUE(KwsStringToBitvec(Bytes({0}), &bits));
    EXPECT_TRUE(bits.empty());
    EXPECT_TRUE(log.Take().empty());
  }
  // A header that promises 3 bits needs a data byte, and 9 is more than a byte can hold.
  const struct { std::string input; const char* message; } wrong[] = {
      {"", "KwsError: KwsStringToBitvec input string is empty!\n"},
      {Bytes({3}), "KwsError: KwsStringToBitvec input string is wrong!\n"},
      {Bytes({9, 1}), "KwsError: KwsStringToBitvec input string is wrong!\n"},
  };
  for (const auto& c : wrong) {
    kivo_test::LogCapture log;
    EXPECT_FALSE(KwsStringToBitvec(c.input, &bits));
    const std::vector<std::string> bodies = log.Bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], c.message);
  }
  // 0xFD is 11111101 in binary; read from the lowest bit the first three are 1, 0, 1, and the
  // unused upper bits are ignored even though they are set.
  ASSERT_TRUE(KwsStringToBitvec(Bytes({3, 0xFD}), &bits));
  EXPECT_EQ(bits, std::vector<bool>({true, false, true}));
}

TEST(KwsResourceTest, MalformedResourcesFailWithAStatus) {
  // Cut to 300 characters because the loop below unpacks once for every length.
  const std::string good = PackResource(LexiconText().substr(0, 300));
  // Every truncation, into an exact-size string.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    kivo_test::LogCapture log;
    std::string text;
    EXPECT_EQ(UnpackResource(good.substr(0, cut), &text), kKwsResourceMalformed) << cut;
    EXPECT_TRUE(text.empty());
  }
  const std::string book = "97-1 98-1 99-1 ";
  // In the "No more bits" case 45 is 101101 in binary, which reads as 10, 11, 0 and then a single
  // 1: a, b, c and the start of a code that never ends. Four 0xFF bytes read as a signed length
  // are -1.
  const struct { const char* name; std::string packed; } cases[] = {
      {"negative length", Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {"book length past the end", Bytes({100, 0, 0, 0}) + book},
      {"book not numbers", Bytes({3, 0, 0, 0}) + "x-y" + Bytes({1, 0, 0, 0, 0})},
      {"book entry cut", Bytes({4, 0, 0, 0}) + "97-1" + Bytes({2, 0, 0, 0}) + "97-" },
      {"bits end inside a code (No more bits)",
       Bytes({15, 0, 0, 0}) + book + Bytes({2, 0, 0, 0, 6, 45})},
      {"bits without a book", Bytes({0, 0, 0, 0, 2, 0, 0, 0, 0, 1})},
  };
  for (const auto& c : cases) {
    kivo_test::LogCapture log;
    std::string text;
    EXPECT_EQ(UnpackResource(c.packed, &text), kKwsResourceMalformed) << c.name;
    EXPECT_FALSE(log.Take().empty()) << c.name;
  }
}

TEST(KwsResourceTest, GeneratorWritesWhatUnpacksAndReportsNoFault) {
  const std::string source = kivo_test::ScratchFile("lexicon.txt");
  const std::string target = kivo_test::ScratchFile("lexicon.packed");
  const std::string text = LexiconText();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the generator opens it.
  std::ofstream(source, std::ios::binary) << text;
  std::ostringstream report;
  EXPECT_EQ(GeneratePackedResourceData(source, target, &report), 0);
  EXPECT_EQ(report.str().find("KwsError"), std::string::npos) << report.str();
  // rfind with position 0 can match only at the very start, so this tests the prefix.
  EXPECT_EQ(report.str().rfind("Level 0\n", 0), 0u);
  EXPECT_NE(report.str().find("(compression ratio: "), std::string::npos);
  std::ifstream in(target, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string back;
  ASSERT_EQ(UnpackResource(packed, &back), 0);
  EXPECT_EQ(back, text);
  // The packed size includes the book and both lengths and must still stay below 60 percent of the
  // text.
  EXPECT_LT(packed.size(), text.size() * 6 / 10);
}

}  // namespace
}  // namespace kivo
