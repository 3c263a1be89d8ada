/*
 * Checks the zip reader against archives that ZipBuilder makes in memory, and the entry stream on
 * its own. The fixture loads an archive into its reader and compares both the returned streams and
 * the exact log text, so a reworded message in the reader fails here. Damaged archives are made by
 * building a good one and patching bytes at offsets fixed by the zip layout; a change to what the
 * builder writes moves those offsets. The last tests feed the reader lying records, each shorter
 * prefix of an archive, and names that point outside it.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/tests/zip_builder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/zip_resource_stream.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

using testing::ZipBuilder;
using testing::ZipTestEntry;

// Shrinks the text to the count actually read, so a short read shows up as a shorter string and
// not as trailing zeros.
std::string readAll(IResourceStream& stream) {
  std::string text(static_cast<size_t>(stream.size()), '\0');
  text.resize(static_cast<size_t>(stream.read(text.data(), text.size())));
  return text;
}

// Bytes 3, 10, 17 and so on modulo 256. As 7 is odd, the sequence repeats only after 256 bytes, so
// a read from a wrong nearby position gives different text.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// Holds one reader and the archive bytes it was loaded from. The reader works on its own copy, so
// a test may change bytes_ after loading without affecting reader_.
class ZipReaderTest : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from load only; the calling test goes on.
  void load(const ZipBuilder& builder) {
    bytes_ = builder.build();
    ASSERT_TRUE(reader_.loadFromMemory(bytes_.data(), bytes_.size()));
  }
  // Opens the name and answers what it printed.
  std::string openPrinting(const std::string& name, std::unique_ptr<IResourceStream>* out = nullptr) {
    // The capture spans just the open call, so the answer holds nothing printed by loading. When
    // out is null the stream is dropped on return.
    kivotest::StartPrintLogCapture();
    auto stream = reader_.open(name);
    const std::string printed = kivotest::StopPrintLogCapture();
    if (out != nullptr) *out = std::move(stream);
    return printed;
  }
  std::vector<uint8_t> bytes_;
  ZipReader reader_;
};

TEST_F(ZipReaderTest, OpensStoredEntriesAndRefusesCompressedOnes) {
  ZipBuilder builder;
  builder.add("a.wav", pattern(1000));
  // The data is not really compressed. The reader refuses on the method number 8 alone, before it
  // touches the data.
  builder.add({"b.wav", "deflated bytes", 8});
  load(builder);
  EXPECT_TRUE(reader_.contains("a.wav"));
  EXPECT_TRUE(reader_.contains("b.wav"));
  auto a = reader_.open("a.wav");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size(), 1000u);
  EXPECT_EQ(a->getPath(), "a.wav");
  EXPECT_EQ(readAll(*a), pattern(1000));
  std::unique_ptr<IResourceStream> b;
  EXPECT_EQ(openPrinting("b.wav", &b), "ZipReader::Impl::open failed, compress not support\n");
  EXPECT_EQ(b, nullptr);
  std::vector<std::string> names;
  reader_.getFileNames(names);
  // The reader lists names in the order of a hash map, which is unspecified, so they are sorted
  // before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "b.wav"}));
}

// The two lookups differ for folders: contains also tries the name with a slash added, so "sounds"
// finds the entry "sounds/", while open takes the name without adding one and reports it missing.
// Opening "sounds/" finds the entry and is then refused for its trailing slash.
TEST_F(ZipReaderTest, LooksNamesUpNormalisedAndExactly) {
  ZipBuilder builder;
  builder.add("sounds/", "");
  builder.add("sounds/x.wav", "xx");
  builder.add("Kick.wav", "k");
  builder.add("a.wav", "a");
  load(builder);
  EXPECT_TRUE(reader_.contains("sounds"));
  EXPECT_EQ(openPrinting("sounds"), "ZipReader::Impl::open failed, can't find: sounds\n");
  EXPECT_EQ(openPrinting("sounds/"), "ZipReader::Impl::open failed, can't open folder\n");
  for (const char* name : {"sounds/x.wav", "sounds//x.wav", "file://sounds/x.wav"}) {
    auto stream = reader_.open(name);
    ASSERT_NE(stream, nullptr) << name;
    EXPECT_EQ(readAll(*stream), "xx");
  }
  // Case counts, and a leading "./" is not removed.
  EXPECT_FALSE(reader_.contains("kick.wav"));
  EXPECT_FALSE(reader_.contains("./a.wav"));
  EXPECT_EQ(openPrinting("kick.wav"), "ZipReader::Impl::open failed, can't find: kick.wav\n");
}

TEST_F(ZipReaderTest, ChangedEntryBytesFailTheCrcCheck) {
  ZipBuilder builder;
  builder.add("a.wav", "hello world");
  // Built without the load helper, because the byte has to change before the reader takes its
  // copy.
  bytes_ = builder.build();
  const std::string original = "hello world";
  // The text occurs once in the archive, in the entry's data; the directory repeats only the name.
  // Replacing one letter keeps the length, so the CRC is the only thing that no longer fits.
  auto at = std::search(bytes_.begin(), bytes_.end(), original.begin(), original.end());
  ASSERT_NE(at, bytes_.end());
  *at = 'H';
  ASSERT_TRUE(reader_.loadFromMemory(bytes_.data(), bytes_.size()));
  char expected[80];
  std::snprintf(expected, sizeof expected, "crc check failed, crc %x, header crc %x",
                testing::zipCrc32("Hello world"), testing::zipCrc32(original));
  std::unique_ptr<IResourceStream> stream;
  EXPECT_EQ(openPrinting("a.wav", &stream), std::string(expected) + "\n");
  EXPECT_EQ(stream, nullptr);
}

// Zip tools writing to a pipe leave zeros in the local header; the entry
// still opens whole, with its CRC checked against the central directory.
TEST_F(ZipReaderTest, EntryWithSizesInADataDescriptorOpensWhole) {
  ZipBuilder builder;
  builder.add({"a.wav", "payload", 0, true});
  // A second entry behind the descriptor shows that the 16 extra bytes do not disturb what
  // follows.
  builder.add("b.wav", "after");
  load(builder);
  for (const auto& [name, data] : {std::pair<const char*, std::string>{"a.wav", "payload"}, {"b.wav", "after"}}) {
    auto stream = reader_.open(name);
    ASSERT_NE(stream, nullptr) << name;
    EXPECT_EQ(stream->size(), data.size()) << name;
    EXPECT_EQ(readAll(*stream), data) << name;
  }
  // A changed byte still fails the check.
  const std::string original = "payload";
  auto at = std::search(bytes_.begin(), bytes_.end(), original.begin(), original.end());
  ASSERT_NE(at, bytes_.end());
  *at = 'P';
  // A fresh reader is needed: reader_ is still loaded and would refuse, and its copy holds the
  // unchanged bytes.
  ZipReader changed;
  ASSERT_TRUE(changed.loadFromMemory(bytes_.data(), bytes_.size()));
  kivotest::PrintLogCapture log;
  EXPECT_EQ(changed.open("a.wav"), nullptr);
}

// The archive block is freed between load and open, so a reader that kept the caller's pointer
// would read freed memory.
TEST_F(ZipReaderTest, MemoryArchiveOutlivesTheCallersBlock) {
  ZipBuilder builder;
  builder.add("a.bin", pattern(300));
  auto* block = new std::vector<uint8_t>(builder.build());
  ASSERT_TRUE(reader_.loadFromMemory(block->data(), block->size()));
  delete block;
  auto stream = reader_.open("a.bin");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(readAll(*stream), pattern(300));
}

// The refused load must leave the first archive usable. Only close makes room for the second,
// whose directory then replaces the first one's names.
TEST_F(ZipReaderTest, SecondLoadIsRefusedUntilClose) {
  ZipBuilder first;
  first.add("one", "1");
  load(first);
  ZipBuilder second;
  second.add("two", "2");
  const auto other = second.build();
  kivotest::StartPrintLogCapture();
  EXPECT_FALSE(reader_.loadFromMemory(other.data(), other.size()));
  EXPECT_EQ(kivotest::StopPrintLogCapture(),
            "ZipReader::Impl::load failed, already loaded\n");
  EXPECT_TRUE(reader_.contains("one"));
  EXPECT_TRUE(reader_.close());
  EXPECT_FALSE(reader_.isLoaded());
  EXPECT_EQ(openPrinting("one"), "ZipReader::Impl::open failed, not load\n");
  ASSERT_TRUE(reader_.loadFromMemory(other.data(), other.size()));
  EXPECT_TRUE(reader_.contains("two"));
  EXPECT_FALSE(reader_.contains("one"));
}

// Both streams share the reader's single FILE, so each has to keep its own position: after b has
// read, a must still go on at byte 100.
TEST_F(ZipReaderTest, FileArchiveStreamsReadIndependently) {
  ZipBuilder builder;
  builder.add("a", pattern(5000));
  builder.add("b", std::string(3000, 'b'));
  const auto bytes = builder.build();
  const std::string path = std::string(KIVO_TEST_DATA_DIR) + "/zip_reader_test.zip";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  ASSERT_TRUE(reader_.loadFromFile(path));
  auto a = reader_.open("a");
  auto b = reader_.open("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  char chunkA[100], chunkB[100];
  ASSERT_EQ(a->read(chunkA, 100), 100u);
  ASSERT_EQ(b->read(chunkB, 100), 100u);
  ASSERT_EQ(a->read(chunkA, 100), 100u);
  EXPECT_EQ(std::string(chunkA, 100), pattern(5000).substr(100, 100));
  EXPECT_EQ(std::string(chunkB, 100), std::string(100, 'b'));
  // The streams point at the reader's FILE without owning it, so they must not be read after this
  // close.
  reader_.close();
  std::remove(path.c_str());

  // The path was just removed, which makes it a file that cannot be opened.
  ZipReader missing;
  kivotest::StartPrintLogCapture();
  EXPECT_FALSE(missing.loadFromFile(path));
  EXPECT_EQ(kivotest::StopPrintLogCapture(), "ZipReader::Impl::load failed, file open\n");
}

// Builds the stream from a hand-made entry, without a reader or an archive. With isFile false and
// dataOffset 0, the entry's bytes are simply those of data, which must outlive the stream.
TEST(ZipResourceStreamTest, SeeksStayWithinTheEntry) {
  const std::string data = pattern(1000);
  auto entry = std::make_shared<ZipFileEntry>();
  entry->uncompressedSize = 1000;
  entry->copy = reinterpret_cast<const uint8_t*>(data.data());
  ZipResourceStream stream(entry);
  // The expected result is not the new position. In these rows it is the offset limited to 0 to
  // 1000, or -1 for a refused seek: from 995, seeking 10 from the current position expects 10
  // while the stream ends at 1000.
  const struct {
    int64_t start, offset;
    int32_t whence, result;
    int64_t position;
  } cases[] = {
      {0, -128, 2, 0, 872},     // a negative offset that lands inside succeeds
      {0, 5000, 0, 1000, 1000}, {995, 10, 1, 10, 1000},
      {0, 5000, 2, 1000, 1000},  // never beyond the end
      {500, -1, 0, -1, 500},     // before the start: refused, position kept
      {10, -20, 1, -1, 10},      {0, -1001, 2, -1, 0},
      {0, 7, 9, 7, 7},
  };
  for (const auto& c : cases) {
    // Puts the stream at the row's start position, so no row depends on where the one before it
    // ended.
    stream.seek(c.start, 0);
    EXPECT_EQ(stream.seek(c.offset, c.whence), c.result) << c.offset << " " << c.whence;
    EXPECT_EQ(stream.tell(), c.position) << c.offset << " " << c.whence;
  }
  // The CRC is taken with the stream at its end, and still has to cover the whole entry and leave
  // the position at 0.
  stream.seek(0, 2);
  char byte;
  EXPECT_EQ(stream.read(&byte, 1), 0u);
  EXPECT_EQ(stream.computeCrc(), testing::zipCrc32(data));
  EXPECT_EQ(stream.tell(), 0);
}

// Archives whose records lie about their sizes are refused with a message;
// nothing is read outside the block (AddressSanitizer watches).
TEST(ZipReaderMalformedTest, LyingRecordsAreRefused) {
  ZipBuilder builder;
  builder.add("a.wav", pattern(64));
  builder.add("b.wav", pattern(32));
  const std::vector<uint8_t> good = builder.build();
  // Built without a comment, so the end record is exactly the last 22 bytes.
  const size_t eocd = good.size() - 22;
  // The directory offset is a 32-bit field at byte 16 of the end record. Two bytes are enough for
  // this archive, whose directory starts at 99 + 67 = 166.
  const uint32_t directory = good[eocd + 16] | (good[eocd + 17] << 8);
  // Takes the vector by value, so each case damages its own copy and good stays whole.
  auto patch32 = [](std::vector<uint8_t> v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return v;
  };
  auto patch16 = [](std::vector<uint8_t> v, size_t at, uint16_t value) {
    v[at] = static_cast<uint8_t>(value);
    v[at + 1] = static_cast<uint8_t>(value >> 8);
    return v;
  };
  // Offsets in the end record: 8 is the entry count, 16 the directory offset. In a central header:
  // 24 is the uncompressed size, 28 the name length, 42 the local header offset. Adding 46 + 5
  // steps over the header and name of a.wav to the header of b.wav. Damage to the end record or to
  // the walk through the directory fails the load; damage to one entry's data range or local
  // header shows only when that entry is opened.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* loadMessage;  // null: the load succeeds
    const char* openMessage;  // printed by open("a.wav") after a good load
  } cases[] = {
      {"three bytes", {0x50, 0x4b, 0x05}, "ZipReader::Impl::load failed, can not search central dir end\n", nullptr},
      {"no end record", std::vector<uint8_t>(good.begin(), good.begin() + eocd),
       "ZipReader::Impl::load failed, can not search central dir end\n", nullptr},
      {"truncated end record", std::vector<uint8_t>(good.begin(), good.end() - 1),
       "ZipReader::Impl::load failed, can not search central dir end\n", nullptr},
      {"directory beyond end", patch32(good, eocd + 16, 0x7FFFFFF0),
       "ZipReader::Impl::load failed, check central_directory_offset: 2147483632\n", nullptr},
      {"more entries than headers", patch16(good, eocd + 8, 3),
       "ZipReader::Impl::load failed, when build central dir map\n", nullptr},
      {"name runs past directory", patch16(good, directory + 28 + 46 + 5, 0xFFFF),
       "ZipReader::Impl::load failed, when build central dir map\n", nullptr},
      {"local header beyond end", patch32(good, directory + 42, 0x00FFFFFF), nullptr,
       "ZipReader::Impl::open failed, bad local header: a.wav\n"},
      {"entry data beyond end", patch32(good, directory + 24, 0x7FFFFFFF), nullptr,
       "ZipReader::Impl::open failed, entry data out of range: a.wav\n"},
      {"wrong local signature", patch32(good, 0, 0x12345678), nullptr,
       "ZipReader::Impl::open failed, bad local header: a.wav\n"},
  };
  for (const auto& c : cases) {
    ZipReader reader;
    kivotest::StartPrintLogCapture();
    const bool loaded = reader.loadFromMemory(c.bytes.data(), c.bytes.size());
    const std::string printed = kivotest::StopPrintLogCapture();
    if (c.loadMessage != nullptr) {
      EXPECT_FALSE(loaded) << c.what;
      EXPECT_EQ(printed, c.loadMessage) << c.what;
      // A refused load leaves nothing to open.
      continue;
    }
    ASSERT_TRUE(loaded) << c.what;
    kivotest::StartPrintLogCapture();
    EXPECT_EQ(reader.open("a.wav"), nullptr) << c.what;
    EXPECT_EQ(kivotest::StopPrintLogCapture(), c.openMessage) << c.what;
  }
}

// Expects no particular result; the point is that no prefix causes a bad read. Most prefixes lose
// the end record and fail to load. Those cut inside the nine-byte comment still hold the whole
// record, so they load and their entries are read.
TEST(ZipReaderMalformedTest, EveryTruncationIsHandled) {
  ZipBuilder builder;
  builder.add("a.wav", pattern(40));
  builder.add("dir/b.wav", pattern(20));
  const std::vector<uint8_t> good = builder.build("a comment");
  for (size_t n = 0; n < good.size(); ++n) {
    ZipReader reader;
    kivotest::StartPrintLogCapture();
    if (reader.loadFromMemory(good.data(), n)) {
      for (const char* name : {"a.wav", "dir/b.wav"}) {
        if (auto stream = reader.open(name)) readAll(*stream);
      }
    }
    kivotest::StopPrintLogCapture();
  }
}

// Covers climbing and rooted names with both kinds of slash, and a drive letter. "ok/../fine.wav"
// climbs only back to where it began, so it is kept, under the name as stored. One bad name does
// not fail the load.
TEST(ZipReaderMalformedTest, NamesOutsideTheArchiveAreSkipped) {
  ZipBuilder builder;
  builder.add("../escape.wav", "x");
  builder.add("/abs.wav", "x");
  builder.add("C:\\win.wav", "x");
  builder.add("a\\..\\..\\b.wav", "x");
  builder.add("ok/../fine.wav", "y");
  const auto bytes = builder.build();
  ZipReader reader;
  kivotest::StartPrintLogCapture();
  ASSERT_TRUE(reader.loadFromMemory(bytes.data(), bytes.size()));
  const std::string printed = kivotest::StopPrintLogCapture();
  EXPECT_NE(printed.find("skipped entry outside the archive: ../escape.wav"), std::string::npos);
  std::vector<std::string> names;
  reader.getFileNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"ok/../fine.wav"});
}

}  // namespace
}  // namespace ostrel
