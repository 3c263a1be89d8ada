#include "audio_effect/src/utils/resource_pack/resource_pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "audio_effect/src/utils/file_utils/crc32.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"
#include "audio_effect/src/utils/resource_pack/pack_header.h"
#include "audio_effect/src/utils/resource_pack/resource_pack_writer.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace pack_layout;
using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> g_lines;

int CaptureLine(int level, const char* line) {
  if (level == OSTREL_LOG_ERROR) g_lines.emplace_back(line + std::strlen(OSTREL_LOG_TAG));
  return 0;
}

Bytes Counting(std::size_t n, std::uint8_t start) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(start + 7 * i);
  return out;
}

// Packs a scratch folder, reads it back, and damages images on purpose. The
// error lines of the print-log are collected while a test runs.
class ResourcePackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(KIVO_TEST_DATA_DIR) /
            ("resource_pack_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
    redirect_print_string_to_oslog(CaptureLine);
    g_lines.clear();
  }
  void TearDown() override {
    unregister_redirect_print_string_to_oslog(CaptureLine);
    fs::remove_all(root_);
  }

  void AddFile(const std::string& name, const Bytes& data) {
    const fs::path path = root_ / "in" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  std::string Folder() const { return (root_ / "in").string(); }
  Bytes Image(int encMode = 0, int version = 1) const {
    return ResourcePackWriter(Folder(), version, encMode).buildImage();
  }
  std::string Store(const Bytes& image, const char* name = "pack.bin") const {
    const std::string path = (root_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return path;
  }

  fs::path root_;
};

void ExpectEntries(ResourcePack& pack, const std::vector<std::pair<std::string, Bytes>>& expected) {
  const std::vector<PackEntry> entries = pack.getAllResources();
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].data, expected[i].second) << expected[i].first;
    const std::optional<Bytes> one = pack.getResource(expected[i].first);
    ASSERT_TRUE(one.has_value()) << expected[i].first;
    EXPECT_EQ(*one, expected[i].second);
  }
}

PackIndexRecord ReadRecord(const Bytes& image, int keyBits, std::uint32_t i) {
  const Bytes clear = PackCipher(keyBits).decryptBlocks(
      kivocore::span<const std::uint8_t>(image).subspan(kIndexOffset + kRecordBytes * i, 16));
  return {LoadLe32(&clear[0]), LoadLe32(&clear[4]), LoadLe32(&clear[8]), LoadLe32(&clear[12])};
}

void WriteRecord(Bytes& image, std::uint32_t i, const PackIndexRecord& r) {
  std::uint8_t clear[16];
  StoreLe32(&clear[0], r.nameOffset);
  StoreLe32(&clear[4], r.nameLength);
  StoreLe32(&clear[8], r.dataOffset);
  StoreLe32(&clear[12], r.dataLength);
  const Bytes block = PackCipher(128).encryptBlocks(clear);
  std::memcpy(&image[kIndexOffset + kRecordBytes * i], block.data(), 16);
}

void WriteHeader(Bytes& image, std::int32_t version, std::uint32_t count) {
  std::uint8_t clear[16];
  std::memcpy(clear, kMagic, 8);
  StoreLe32(&clear[8], static_cast<std::uint32_t>(version));
  StoreLe32(&clear[12], count);
  const Bytes block = PackCipher(128).encryptBlocks(clear);
  std::memcpy(&image[0], block.data(), 16);
}

TEST_F(ResourcePackTest, FolderRoundTripsThroughFileAndMemory) {
  const Bytes graph = {'{', '"', 'a', '"', ':', '1', '}'};
  const Bytes weights = Counting(1000, 3);
  const Bytes text = Counting(13, 9);
  AddFile("graph.json", graph);
  AddFile("sub/a.bin", weights);
  AddFile("sub/deeper/c.txt", text);
  AddFile("sub/empty.dat", {});
  const std::vector<std::pair<std::string, Bytes>> expected = {
      {"graph.json", graph}, {"sub/a.bin", weights}, {"sub/deeper/c.txt", text}, {"sub/empty.dat", {}}};

  for (const int encMode : {0, 1}) {
    SCOPED_TRACE("encMode " + std::to_string(encMode));
    const std::string path = (root_ / "out/nested/pack.bin").string();
    ASSERT_TRUE(ResourcePackWriter(Folder() + "/", 1, encMode).write(path));
    const std::unique_ptr<ResourcePack> fromFile = ResourcePack::open(path, true);
    ExpectEntries(*fromFile, expected);

    std::ifstream in(path, std::ios::binary);
    Bytes image((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(image, Image(encMode));
    const std::unique_ptr<ResourcePack> fromMemory = ResourcePack::openMemory(image, true);
    ExpectEntries(*fromMemory, expected);

    EXPECT_FALSE(fromFile->getResource("missing.bin").has_value());
    EXPECT_FALSE(fromMemory->getResource("sub").has_value());
  }
  EXPECT_TRUE(g_lines.empty()) << g_lines.front();
}

TEST_F(ResourcePackTest, LayoutOfTheImage) {
  // Names of up to 12 bytes take one block each.
  AddFile("e.bin", {});
  AddFile("f10.bin", Counting(10, 1));
  AddFile("f12.bin", Counting(12, 1));
  AddFile("f13.bin", Counting(13, 1));
  const std::map<std::string, std::uint32_t> dataUnit = {
      {"e.bin", 16}, {"f10.bin", 16}, {"f12.bin", 16}, {"f13.bin", 32}};

  for (const int encMode : {0, 1}) {
    const int keyBits = encMode ? 256 : 128;
    const Bytes image = Image(encMode);
    ASSERT_EQ(image.size(), 32u + 4 * 16 + 4 * 16 + (16 + 16 + 16 + 32));
    EXPECT_NE(std::memcmp(image.data(), kMagic, 8), 0);  // the magic is ciphertext
    EXPECT_EQ(LoadLe32(&image[kLengthOffset]), image.size());
    EXPECT_EQ(image[kEncModeOffset], encMode);
    for (std::size_t k = 25; k < 32; ++k) EXPECT_EQ(image[k], 0) << k;

    Crc32Table table;
    crc32_table(table);
    const kivocore::span<const std::uint8_t> all(image);
    const std::uint32_t crc =
        crc32_update(table, crc32_update(table, 0, all.first(16)), all.subspan(32));
    EXPECT_EQ(LoadLe32(&image[kCrcOffset]), crc);

    // Names follow the index back to back, then the data units.
    std::uint32_t expectedOffset = 32 + 4 * 16;
    const PackCipher cipher(keyBits);
    std::vector<PackIndexRecord> records;
    for (std::uint32_t i = 0; i < 4; ++i) {
      records.push_back(ReadRecord(image, keyBits, i));
      EXPECT_EQ(records[i].nameOffset, expectedOffset);
      EXPECT_EQ(records[i].nameLength, 16u);
      expectedOffset += 16;
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
      const Bytes nameUnit(image.begin() + records[i].nameOffset,
                           image.begin() + records[i].nameOffset + records[i].nameLength);
      const Bytes name = *cipher.decrypt(nameUnit);
      EXPECT_EQ(records[i].dataOffset, expectedOffset);
      EXPECT_EQ(records[i].dataLength, dataUnit.at(std::string(name.begin(), name.end())));
      expectedOffset += records[i].dataLength;
    }
    EXPECT_EQ(expectedOffset, image.size());
  }
}

// Damaged, foreign and lying packs are refused with their reason, in both
// forms; a refused pack hands out nothing.
TEST_F(ResourcePackTest, RefusesBrokenPacks) {
  AddFile("a.txt", Counting(40, 1));
  AddFile("b.txt", Counting(5, 2));
  const Bytes good = Image();
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    bool checkCrc;
    std::string message;
  };
  const Case cases[] = {
      {"256-bit byte on a 128-bit pack", [](Bytes& b) { b[kEncModeOffset] = 1; }, false,
       "fd is not kivo core data!"},
      {"foreign bytes", [](Bytes& b) { b[3] ^= 0x40; }, false, "fd is not kivo core data!"},
      {"version 2", [](Bytes& b) { WriteHeader(b, 2, 2); }, false,
       "the current RM is not support the new version RM file!"},
      {"one byte appended", [](Bytes& b) { b.push_back(0); }, false,
       "file data length is not equal allDataLen!"},
      {"flipped data byte", [](Bytes& b) { b[b.size() - 20] ^= 1; }, true, "crc check fail!"},
      {"flipped crc", [](Bytes& b) { b[kCrcOffset] ^= 1; }, true, "crc check fail!"},
      {"count past the end", [](Bytes& b) { WriteHeader(b, 1, 1000); }, false,
       "RM file is broken!"},
      {"count of 2^32 - 1", [](Bytes& b) { WriteHeader(b, 1, 0xFFFFFFFFu); }, false,
       "RM file is broken!"},
      {"data offset past the end",
       [](Bytes& b) {
         PackIndexRecord r = ReadRecord(b, 128, 1);
         r.dataOffset = static_cast<std::uint32_t>(b.size()) - 16 + 1;
         WriteRecord(b, 1, r);
       },
       false, "RM index record 1 is out of range!"},
      {"data length wraps the offset",
       [](Bytes& b) {
         PackIndexRecord r = ReadRecord(b, 128, 0);
         r.dataLength = 0xFFFFFFF0u;
         WriteRecord(b, 0, r);
       },
       false, "RM index record 0 is out of range!"},
      {"ragged data length",
       [](Bytes& b) {
         PackIndexRecord r = ReadRecord(b, 128, 0);
         r.dataLength = 17;
         WriteRecord(b, 0, r);
       },
       false, "RM index record 0 is out of range!"},
      {"zero name length",
       [](Bytes& b) {
         PackIndexRecord r = ReadRecord(b, 128, 0);
         r.nameLength = 0;
         WriteRecord(b, 0, r);
       },
       false, "RM index record 0 is out of range!"},
      {"names past the end",
       [](Bytes& b) {
         PackIndexRecord r = ReadRecord(b, 128, 1);
         r.nameLength = 0x7FFFFFF0u;
         WriteRecord(b, 1, r);
       },
       false, "RM entry name 1 is broken!"},
      {"name prefix longer than its unit",
       [](Bytes& b) {
         std::uint8_t clear[16] = {200};
         const Bytes block = PackCipher(128).encryptBlocks(clear);
         std::memcpy(&b[ReadRecord(b, 128, 0).nameOffset], block.data(), 16);
       },
       false, "RM entry name 0 is broken!"},
  };
  for (const Case& c : cases) {
    Bytes image = good;
    c.damage(image);
    const std::string path = Store(image);
    for (const bool fromFile : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (fromFile ? " (file)" : " (memory)"));
      g_lines.clear();
      testing::internal::CaptureStdout();
      const std::unique_ptr<ResourcePack> pack =
          fromFile ? ResourcePack::open(path, c.checkCrc) : ResourcePack::openMemory(image, c.checkCrc);
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(g_lines.size(), 1u);
      EXPECT_EQ(g_lines[0], c.message);
      EXPECT_TRUE(pack->getAllResources().empty());
      EXPECT_FALSE(pack->getResource("a.txt").has_value());
    }
  }
}

TEST_F(ResourcePackTest, MemoryBlockTooSmall) {
  AddFile("a.txt", Counting(3, 1));
  const Bytes good = Image();
  struct Case {
    std::size_t size;
    const char* message;
  };
  const Case cases[] = {{0, "memory is not exist!"},
                        {5, "encrypt data len is less than blocksize"},
                        {20, "encrypt data len is less than 2*blocksize"},
                        {40, "file data length is not equal allDataLen!"}};
  for (const Case& c : cases) {
    g_lines.clear();
    const std::unique_ptr<ResourcePack> pack =
        ResourcePack::openMemory(Bytes(good.begin(), good.begin() + c.size), false);
    ASSERT_EQ(g_lines.size(), 1u) << c.size;
    EXPECT_EQ(g_lines[0], c.message);
    EXPECT_TRUE(pack->getAllResources().empty());
  }
}

TEST_F(ResourcePackTest, FileMissingOrTooShort) {
  const std::unique_ptr<ResourcePack> missing =
      ResourcePack::open((root_ / "nothing.bin").string(), true);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "RM file not exist!");
  EXPECT_TRUE(missing->getAllResources().empty());

  struct Case {
    std::size_t size;
    const char* console;
  };
  // The bytes the short read returned, and where it left the file, go to
  // the print-log (never straight to standard output) before the error.
  const Case cases[] = {{10, "10\n10"}, {0, "0\n0"}, {20, "4\n20"}};
  for (const Case& c : cases) {
    g_lines.clear();
    const std::string path = Store(Counting(c.size, 1), "short.bin");
    kivotest::PrintLogCapture log;
    testing::internal::CaptureStdout();
    const std::unique_ptr<ResourcePack> pack = ResourcePack::open(path, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(log.Lines().empty()) << c.size;
    EXPECT_EQ(log.Lines()[0].level, OSTREL_LOG_INFO);
    EXPECT_EQ(log.Lines()[0].text, c.console) << c.size;
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "RM file is broken!");
  }
}

TEST_F(ResourcePackTest, DamagedEntriesWithoutCrcCheck) {
  AddFile("a.txt", Counting(20, 1));  // one 32-byte data unit
  AddFile("b.txt", Counting(5, 2));
  Bytes image = Image();
  const PackIndexRecord a = ReadRecord(image, 128, 0).dataLength == 32 ? ReadRecord(image, 128, 0)
                                                                        : ReadRecord(image, 128, 1);
  // CFB passes a flipped ciphertext bit straight to the same plaintext bit of
  // a unit's last block: the entry loads with that one byte changed.
  image[a.dataOffset + 16 + 2] ^= 0x01;
  Bytes damaged = Counting(20, 1);
  damaged[12 + 2] ^= 0x01;
  const std::unique_ptr<ResourcePack> flipped = ResourcePack::openMemory(image, false);
  EXPECT_EQ(flipped->getResource("a.txt"), damaged);

  // A flipped top byte of the length prefix makes the unit claim 16 MiB: the
  // entry is refused, the other one stays readable.
  image[a.dataOffset + 3] ^= 0x01;
  const std::string path = Store(image);
  for (const bool fromFile : {false, true}) {
    g_lines.clear();
    const std::unique_ptr<ResourcePack> pack =
        fromFile ? ResourcePack::open(path, false) : ResourcePack::openMemory(image, false);
    EXPECT_FALSE(pack->getResource("a.txt").has_value());
    const std::vector<PackEntry> entries = pack->getAllResources();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "b.txt");
    EXPECT_EQ(entries[0].data, Counting(5, 2));
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], "RM entry a.txt is broken!");
  }
}

TEST_F(ResourcePackTest, FirstEntryKeepsADuplicateName) {
  AddFile("a.txt", Counting(5, 1));
  AddFile("b.txt", Counting(6, 2));
  Bytes image = Image();
  const PackIndexRecord first = ReadRecord(image, 128, 0);
  const PackIndexRecord second = ReadRecord(image, 128, 1);
  std::memcpy(&image[second.nameOffset], &image[first.nameOffset], 16);
  const std::unique_ptr<ResourcePack> pack = ResourcePack::openMemory(image, false);
  const std::vector<PackEntry> entries = pack->getAllResources();
  ASSERT_EQ(entries.size(), 1u);
  const Bytes firstData = *PackCipher(128).decrypt(
      kivocore::span<const std::uint8_t>(image).subspan(first.dataOffset, first.dataLength));
  EXPECT_EQ(entries[0].data, firstData);
}

}  // namespace
}  // namespace ostrel
