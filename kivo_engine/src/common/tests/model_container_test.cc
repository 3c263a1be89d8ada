#include "kivo_engine/src/common/model_container.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common_util/testing/guarded_buffer.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/common/block_cipher.h"
#include "kivo_engine/src/common/model_container_key.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivocore/kivo_engine.h"

namespace {

using testing::HasSubstr;
using testing::Not;

std::string Logged(const std::function<void()>& work) {
  testing::internal::CaptureStderr();
  work();
  return testing::internal::GetCapturedStderr();
}

std::string RandomText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Parses a copy held against a guard page, so that no read can pass its end.
std::string Parse(const std::string& container, size_t size, int decoder_type = 4,
                  uint64_t chunk = kivo::kModelChunkBytes) {
  kivo_test::GuardedArray<char> bytes(std::max<size_t>(size, 1));
  std::memcpy(bytes.data(), container.data(), size);
  return kivo::ParseModelString(bytes.data(), static_cast<int64_t>(size), "task", decoder_type,
                                chunk);
}

std::string Parse(const std::string& container) { return Parse(container, container.size()); }

// The plain record under the sealed bytes, by the block cipher directly.
std::string Unseal(const std::string& sealed) {
  const kivo::ModelContainerKey key = kivo::CurrentModelContainerKey();
  kivo::AesKeySchedule schedule;
  kivo::AesSetDecryptKey(key.data(), 128, &schedule);
  std::string plain(sealed.size(), '\0');
  uint8_t iv[16] = {};
  kivo::AesCbcDecrypt(reinterpret_cast<const uint8_t*>(sealed.data()),
                      reinterpret_cast<uint8_t*>(&plain[0]), iv, sealed.size() / 16, schedule);
  return plain;
}

std::string Seal(const std::string& plain) {
  const kivo::ModelContainerKey key = kivo::CurrentModelContainerKey();
  kivo::AesKeySchedule schedule;
  kivo::AesSetEncryptKey(key.data(), 128, &schedule);
  std::string sealed = plain;
  uint8_t iv[16] = {};
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&sealed[0]);
  kivo::AesCbcEncrypt(bytes, bytes, iv, sealed.size() / 16, schedule);
  return sealed;
}

std::string U32(uint32_t value) {
  std::string out;
  kivo_test::AppendU32(out, value);
  return out;
}

TEST(StringCipherTest, RecordLengthsPaddingAndRoundTrip) {
  struct Case {
    size_t text;
    size_t sealed;
  };
  // Always at least one zero byte after the text: 12 + 4 fills a block, so a
  // whole block of zeros follows.
  for (const Case& c : {Case{1, 16}, Case{11, 16}, Case{12, 32}, Case{16, 32}, Case{28, 48},
                        Case{1000, 1008}}) {
    const std::string text = RandomText(c.text, static_cast<unsigned>(c.text));
    const std::string sealed = kivo::EncryptString(text);
    ASSERT_EQ(sealed.size(), c.sealed) << c.text;
    const std::string plain = Unseal(sealed);
    EXPECT_EQ(plain.substr(0, 4), U32(static_cast<uint32_t>(c.text)));
    EXPECT_EQ(plain.substr(4, c.text), text);
    EXPECT_EQ(plain.substr(4 + c.text), std::string(c.sealed - 4 - c.text, '\0'));
    EXPECT_EQ(kivo::DecryptString(sealed), text) << c.text;
  }
}

TEST(StringCipherTest, InvalidRecordsReadAsEmpty) {
  struct Case {
    const char* what;
    std::string sealed;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"empty text", kivo::EncryptString(""), "Illegal decrypted buffer length: 0\n"},
      {"no bytes", "", "Illegal decrypted buffer length: 0\n"},
      {"shorter than its length field", "ab", "Illegal decrypted buffer length: 0\n"},
      {"no whole block", std::string(15, 'x'), "Illegal decrypted buffer length: 0\n"},
      {"length past the record", Seal(U32(29) + std::string(28, 'a')),
       "Illegal decrypted buffer length: 29\n"},
      {"negative length", Seal(U32(0xFFFFFFF0u) + std::string(12, 'a')),
       "Illegal decrypted buffer length: -16\n"},
  };
  for (const Case& c : cases) {
    std::string text = "x";
    EXPECT_THAT(Logged([&] { text = kivo::DecryptString(c.sealed); }), HasSubstr(c.log)) << c.what;
    EXPECT_EQ(text, "") << c.what;
  }
  // The largest length the record allows is accepted.
  EXPECT_EQ(kivo::DecryptString(Seal(U32(28) + std::string(28, 'a'))), std::string(28, 'a'));
}

TEST(ModelContainerTest, CurrentFormDecodesToTheModelString) {
  const std::string model = kivo_test::BuildModelString("<model/>", "net text", "weights!");
  const std::string container = kivo_test::SealModelContainer(model, kivo::kModelChunkBytes, 7, 2, 3);
  std::string decoded;
  const std::string log = Logged([&] { decoded = Parse(container); });
  EXPECT_THAT(log, HasSubstr("Format ID: 7\n"));
  EXPECT_THAT(log, HasSubstr("Model version: 2.3\n"));
  // The payload length: the decrypted blocks, then the eight bytes of the
  // length field as zeros.
  const size_t blocks = (model.size() + 15) / 16 * 16;
  ASSERT_EQ(decoded.size(), blocks + 8);
  EXPECT_EQ(decoded.substr(0, model.size()), model);
  EXPECT_EQ(decoded.substr(model.size()), std::string(blocks + 8 - model.size(), '\0'));
  const kivo::ModelPack pack(decoded);
  ASSERT_TRUE(pack.valid());
  EXPECT_EQ(pack.GetFile("model", "config"), "net text");
  EXPECT_EQ(pack.GetFile("model", "model"), "weights!");
}

// Each chunk restarts the chain from a zero vector: a payload sealed in
// small chunks decodes with the same chunk size to exactly what the one-chunk
// seal decodes to with the real size, and read with the real size only the
// first block of every later chunk comes out wrong.
TEST(ModelContainerTest, ChunksRestartFromAZeroVector) {
  constexpr uint64_t kChunk = 64 * 1024;
  for (const size_t size : {size_t{kChunk + 16}, size_t{1} << 20}) {
    std::string model = RandomText(size, static_cast<unsigned>(size));
    kivo_test::PatchU64(model, 0, 8);  // opens as the start of a pack
    const std::string whole = Parse(kivo_test::SealModelContainer(model));
    const std::string chunked_container = kivo_test::SealModelContainer(model, kChunk);
    const std::string chunked = Parse(chunked_container, chunked_container.size(), 4, kChunk);
    ASSERT_EQ(whole.size(), size + 8);
    EXPECT_TRUE(chunked == whole) << size;
    EXPECT_EQ(whole.substr(0, size), model);

    const std::string misread = Parse(chunked_container);
    for (uint64_t at = 0; at < size; at += 16) {
      const bool chunk_start = at % kChunk == 0 && at > 0;
      EXPECT_EQ(misread.compare(at, 16, model, at, 16) == 0, !chunk_start) << at;
    }
  }
}

TEST(ModelContainerTest, TrailingPartialBlockComesOutAsZeros) {
  const std::string model = kivo_test::BuildModelString("<m/>", "net", RandomText(64, 3));
  const size_t blocks = (model.size() + 15) / 16 * 16;
  std::string container = kivo_test::SealModelContainer(model);
  container += "12345";
  kivo_test::PatchU64(container, 20, blocks + 5);
  const std::string decoded = Parse(container);
  ASSERT_EQ(decoded.size(), blocks + 5 + 8);
  EXPECT_EQ(decoded.substr(0, model.size()), model);
  EXPECT_EQ(decoded.substr(model.size()), std::string(blocks + 13 - model.size(), '\0'));
}

TEST(ModelContainerTest, HeaderFailures) {
  const std::string good = kivo_test::SealModelContainer(kivo_test::BuildModelString("x", "y", "z"));
  struct Case {
    const char* what;
    std::string bytes;
    int64_t header;  // ReadModelHeader's answer
    const char* log;
  };
  const std::vector<Case> cases = {
      {"empty", "", -1, "Buffer length for KIVO was not enough.\n"},
      {"inside the magic", "KIV", -1, "Buffer length for KIVO was not enough.\n"},
      {"inside the header length", std::string("KIVO\x0c\x00", 6), -1,
       "Buffer length for header length was not enough.\n"},
      {"header cut", good.substr(0, 19), -1, "Buffer length for header was not enough.\n"},
      {"header length past the end", "KIVO" + U32(0xFFFFFFFFu) + std::string(40, 'a'), -1,
       "Buffer length for header was not enough.\n"},
      {"no payload length", good.substr(0, 27), 20,
       "Buffer length for payload length was not enough.\n"},
  };
  for (const Case& c : cases) {
    Logged([&] {
      EXPECT_EQ(kivo::ReadModelHeader(c.bytes.data(), static_cast<int64_t>(c.bytes.size())), c.header)
          << c.what;
    });
    std::string decoded = "x";
    const std::string log = Logged([&] { decoded = Parse(c.bytes, c.bytes.size()); });
    EXPECT_EQ(decoded, "") << c.what;
    EXPECT_THAT(log, HasSubstr(c.log)) << c.what;
    if (c.header < 0) {
      EXPECT_THAT(log, HasSubstr("Read KIVO header ERROR.\n")) << c.what;
    }
  }
  EXPECT_EQ(kivo::ParseModelString(nullptr, 100, "task", 4), "");
  EXPECT_EQ(kivo::ParseModelString(good.data(), -1, "task", 4), "");
}

// The ciphertext runs to the end of the container whatever its length field
// says: other writers store other values there (the pack's length, the
// payload's with the field), so a value that is not the ciphertext's length
// costs one WARNING naming both, and the container opens.
TEST(ModelContainerTest, LengthFieldOtherThanTheCiphertextIsWarnedOf) {
  const std::string model = kivo_test::BuildModelString("<m/>", "cfg", RandomText(200, 5));
  const std::string sealed = kivo_test::SealModelContainer(model);
  const uint64_t cipher = sealed.size() - 28;
  ASSERT_GT(cipher, 256u);
  const struct {
    uint64_t field;
    bool warned;
  } cases[] = {
      {0, true},          {1, true},          {15, true},
      {240, true},        {cipher - 16, true}, {cipher + 8, true},
      {cipher + 4096, true}, {~uint64_t{0}, true}, {cipher, false},
      {model.size(), false},
  };
  for (const auto& c : cases) {
    std::string container = sealed;
    kivo_test::PatchU64(container, 20, c.field);
    std::string decoded;
    const std::string log = Logged([&] { decoded = Parse(container); });
    EXPECT_EQ(decoded.substr(0, model.size()), model) << c.field;
    const std::vector<kivo_test::LogRecord> records = kivo_test::SplitLogRecords(log);
    const std::string line = "The model container's length field says " + std::to_string(c.field) +
                             " bytes of ciphertext, the container holds " +
                             std::to_string(cipher) + "; its ciphertext is read to the end.\n";
    const std::vector<kivo_test::LogRecord> expected =
        c.warned ? std::vector<kivo_test::LogRecord>{{"WARNING", line, ""}}
                 : std::vector<kivo_test::LogRecord>{};
    std::vector<kivo_test::LogRecord> said;
    for (const kivo_test::LogRecord& r : records) {
      if (r.level != "INFO" && r.level != "DEBUG") said.push_back(r);
    }
    EXPECT_EQ(said, expected) << c.field << "\n" << log;
  }
}

// A container sealed with another key is refused as such from its first
// block: one line that says so, not a misleading one about the pack.
TEST(ModelContainerTest, AnotherKeyIsSaidPlainly) {
  struct Restore {
    ~Restore() { kivo::ResetModelContainerKeyText(); }
  } restore;
  const std::string model = kivo_test::BuildModelString("<m/>", "cfg", RandomText(5000, 6));
  ASSERT_TRUE(kivo::SetModelContainerKeyText("A_HOST_OWN_KEY_TEXT!"));
  const std::string other = kivo_test::SealModelContainer(model);
  kivo::ResetModelContainerKeyText();
  std::string decoded = "x";
  const std::string log = Logged([&] { decoded = Parse(other); });
  EXPECT_EQ(decoded, "");
  EXPECT_THAT(log, HasSubstr("ERROR"));
  EXPECT_THAT(log, HasSubstr("The model container cannot be opened with the key set: it was "
                             "sealed with another key, or it is damaged.\n"));
  EXPECT_THAT(log, Not(HasSubstr("Broken model pack")));
}

// A file gives the model string its bytes give, deciphered where the file
// was read: chunked, with a trailing partial block, with headers of every
// length (one longer than the head read first), refused the same way.
TEST(ModelContainerTest, FileAndBufferGiveTheSameModelString) {
  constexpr uint64_t kChunk = 4096;
  std::string packish = RandomText(3 * kChunk + 16, 11);
  kivo_test::PatchU64(packish, 0, 8);
  const std::string model = kivo_test::BuildModelString("<m/>", "cfg", "w");
  const std::string plain = kivo_test::SealModelContainer(model);
  std::string partial = kivo_test::SealModelContainer(packish, kChunk) + "12345";
  kivo_test::PatchU64(partial, 20, packish.size() + 5);
  std::vector<std::string> containers = {plain, kivo_test::SealModelContainer(packish, kChunk),
                                         partial};
  for (const uint32_t header : {0u, 4u, 20u, 5000u}) {
    containers.push_back("KIVO" + U32(header) + plain.substr(8, std::min<uint32_t>(header, 12)) +
                         std::string(header > 12 ? header - 12 : 0, 'h') + plain.substr(20));
  }
  std::string other_field = plain;  // another writer's length field: read with a warning
  kivo_test::PatchU64(other_field, 20, 3);
  containers.push_back(other_field);
  containers.push_back(kivo_test::SealOldModelContainer({"<net/>", "config text", "WTS"}));
  containers.push_back(plain.substr(0, 30));
  const auto dir = kivo_test::ScratchDir();
  for (size_t i = 0; i < containers.size(); ++i) {
    const std::string path = (dir / ("c" + std::to_string(i))).string();
    std::ofstream(path, std::ios::binary)
        .write(containers[i].data(), static_cast<std::streamsize>(containers[i].size()));
    const std::string from_bytes = Parse(containers[i], containers[i].size(), 4, kChunk);
    std::string from_file = "x";
    Logged([&] { EXPECT_EQ(kivo::ReadModelFile(path, "task", 4, &from_file, kChunk), 0) << i; });
    EXPECT_TRUE(from_file == from_bytes) << i;
    EXPECT_EQ(from_bytes.empty(), i == containers.size() - 1) << i;
  }
}

// A file that cannot hold a model is refused from its head: a garbage file
// of 256 MiB behind a valid header and length field costs next to nothing,
// where reading and deciphering it whole would take twice its size.
TEST(ModelContainerTest, GarbageFileIsRefusedFromItsHead) {
  constexpr uint64_t kSize = uint64_t{256} << 20;
  const std::string path = kivo_test::ScratchFile("garbage.kivo");
  {
    std::string head = "KIVO" + U32(12) + U32(1) + U32(1) + U32(0);
    kivo_test::AppendU64(head, kSize - 28);
    std::ofstream out(path, std::ios::binary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
  }
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kSize)), 0);  // zeros, held sparse
  struct rusage before {};
  getrusage(RUSAGE_SELF, &before);
  KIVOEngine engine = nullptr;
  const std::string log = Logged([&] {
    EXPECT_EQ(KIVOEngineCreateFromFile(&engine, path.c_str(), nullptr, 4), 314);
  });
  struct rusage after {};
  getrusage(RUSAGE_SELF, &after);
  KIVOEngineFree(engine);
  EXPECT_THAT(log, HasSubstr("cannot be opened with the key set"));
  const long grown_kib = after.ru_maxrss - before.ru_maxrss;
  EXPECT_LT(grown_kib, 32 * 1024) << "peak grew by " << grown_kib << " KiB";
}

// A large file without the container's magic is taken for the old form and
// refused from its record lengths alone when they run past its end (a
// gigabyte of zeros was read whole before the first length, 0, refused it),
// with the lines a whole read gives.
TEST(ModelContainerTest, LargeFileWithoutTheMagicIsRefusedFromItsRecordLengths) {
  constexpr uint64_t kSize = uint64_t{1} << 30;
  const std::string first = kivo_test::SealOldModelContainer({"<net/>"});
  const struct {
    std::string head;
    const char* line;
  } cases[] = {
      {"", "Broken model file with illegal sub-model length: 0\n"},
      {first + U32(0x7ffffff0u), "Broken model file with too short model length: 1073741824, "
                                 "required at least 2147483656\n"},
  };
  for (const auto& c : cases) {
    const std::string path = kivo_test::ScratchFile("zeros.bin");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(c.head.data(), static_cast<std::streamsize>(c.head.size()));
    }
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kSize)), 0);  // held sparse
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    std::string model = "x";
    const std::string log = Logged([&] {
      EXPECT_EQ(kivo::ReadModelFile(path, "task", 4, &model), 0);
    });
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(model, "");
    EXPECT_THAT(log, HasSubstr(c.line));
    EXPECT_THAT(log, HasSubstr("Failed to load model...\n"));
    const long grown_kib = after.ru_maxrss - before.ru_maxrss;
    EXPECT_LT(grown_kib, 32 * 1024) << "peak grew by " << grown_kib << " KiB";
  }
}

// Headers shorter than the identifier and version fields are skipped whole;
// nothing past the header is taken for them.
TEST(ModelContainerTest, ShortHeadersStillLocateThePayload) {
  const std::string model = kivo_test::BuildModelString("x", "y", "z");
  const std::string sealed = kivo_test::SealModelContainer(model);
  for (const uint32_t header : {0u, 4u, 8u, 20u}) {
    const std::string container =
        "KIVO" + U32(header) + sealed.substr(8, std::min<uint32_t>(header, 12)) +
        std::string(header > 12 ? header - 12 : 0, 'h') + sealed.substr(20);
    std::string decoded;
    const std::string log = Logged([&] { decoded = Parse(container); });
    EXPECT_EQ(decoded.substr(0, model.size()), model) << header;
    EXPECT_EQ(log.find("Model version") != std::string::npos, header >= 12) << header;
    EXPECT_EQ(log.find("Format ID") != std::string::npos, header >= 4) << header;
  }
}

// Every prefix of a valid container is refused with a log line, without a
// read past the bytes held.
TEST(ModelContainerTest, EveryTruncationIsRefused) {
  const std::string model = kivo_test::BuildModelString("<m/>", "cfg", "weights");
  const std::string container = kivo_test::SealModelContainer(model);
  for (size_t size = 0; size < container.size(); ++size) {
    std::string decoded = "x";
    const std::string log = Logged([&] { decoded = Parse(container, size); });
    EXPECT_EQ(decoded, "") << size;
    EXPECT_FALSE(log.empty()) << size;
  }
}

TEST(ModelContainerTest, EntryPastTheStringIsRefused) {
  std::string model = kivo_test::BuildModelString("<m/>", "cfg", "weights");
  kivo_test::PatchU64(model, 95, 1000);  // the "model" file's length
  const std::string decoded = Parse(kivo_test::SealModelContainer(model));
  ASSERT_FALSE(decoded.empty());
  EXPECT_THAT(Logged([&] { EXPECT_FALSE(kivo::ModelPack(decoded.data(), decoded.size()).valid()); }),
              HasSubstr("reaches past"));
}

TEST(ModelContainerTest, KeySettingSealsAndOpens) {
  struct Restore {
    ~Restore() { kivo::ResetModelContainerKeyText(); }
  } restore;
  const std::string model = kivo_test::BuildModelString("<m/>", "cfg", "w");
  const std::string sealed_default = kivo_test::SealModelContainer(model);
  EXPECT_FALSE(kivo::SetModelContainerKeyText("too short"));
  EXPECT_EQ(Parse(sealed_default).substr(0, model.size()), model);

  ASSERT_TRUE(kivo::SetModelContainerKeyText("ANOTHER_KEY_TEXT_20C"));
  const std::string sealed_other = kivo_test::SealModelContainer(model);
  EXPECT_NE(sealed_other, sealed_default);
  EXPECT_EQ(Parse(sealed_other).substr(0, model.size()), model);
  // Under the wrong key the bytes are no pack.
  const std::string misread = Parse(sealed_default);
  Logged([&] { EXPECT_FALSE(kivo::ModelPack(misread).valid()); });
  EXPECT_EQ(kivo::DecryptString(kivo::EncryptString("hello")), "hello");

  // Only the first 16 bytes are the key.
  ASSERT_TRUE(kivo::SetModelContainerKeyText("ANOTHER_KEY_TEXTxyzw"));
  EXPECT_EQ(kivo_test::SealModelContainer(model), sealed_other);
}

// Readers on several threads while the key is set again (to the same text):
// each call takes the key once, whole.
TEST(ModelContainerThreadsTest, ParallelReadsWhileTheKeyIsSet) {
  const std::string model = kivo_test::BuildModelString("<m/>", "cfg", RandomText(4096, 4));
  const std::string container = kivo_test::SealModelContainer(model);
  std::vector<std::thread> readers;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string decoded = kivo::ParseModelString(
            container.data(), static_cast<int64_t>(container.size()), "task", 4);
        good[t] += decoded.compare(0, model.size(), model) == 0;
      }
    });
  }
  for (int i = 0; i < 200; ++i) kivo::SetModelContainerKeyText(kivo::DefaultModelContainerKeyText());
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(good, std::vector<int>(4, 50));
}

TEST(OldModelContainerTest, RebuildsThePack) {
  const std::string container = kivo_test::SealOldModelContainer({"<net/>", "config text", "WTS"});
  std::string decoded;
  const std::string log = Logged([&] { decoded = Parse(container + "tail", container.size() + 4); });
  EXPECT_THAT(log, HasSubstr("KIVO header not found.\n"));
  EXPECT_THAT(log, HasSubstr("Try to load old ferrolin model...\n"));
  EXPECT_THAT(log, HasSubstr("Succeeded to load old model...\n"));
  const kivo::ModelPack pack(decoded);
  ASSERT_TRUE(pack.valid());
  EXPECT_EQ(pack.GetFile("model", "xml"),
            "<model task_type=\"task\">\n<decoder_type>ferrolin</decoder_type>\n<net/></model>");
  EXPECT_EQ(pack.GetFile("model", "config"), "config text");
  EXPECT_EQ(pack.GetFile("model", "model"), "WTS");

  // No network: only the first record is read.
  const std::string none = Parse(container, container.size(), kivo::kOldModelDecoderNone);
  const kivo::ModelPack xml_only(none);
  ASSERT_TRUE(xml_only.valid());
  EXPECT_EQ(xml_only.FindSubmodel("model")->files().size(), 1u);
  EXPECT_EQ(xml_only.GetFile("model", "xml"),
            "<model task_type=\"task\">\n<decoder_type>none</decoder_type>\n<net/></model>");
}

// A load of the old form opens all its records with the one key it took
// when it started: a key set meanwhile reaches none of them.
TEST(OldModelContainerTest, EveryRecordOpensWithTheKeyTheLoadTook) {
  struct Restore {
    ~Restore() { kivo::ResetModelContainerKeyText(); }
  } restore;
  const char kOwn[] = "A_HOST_OWN_KEY_TEXT!";
  ASSERT_TRUE(kivo::SetModelContainerKeyText(kOwn));
  const kivo::ModelContainerKey own = kivo::CurrentModelContainerKey();
  const std::string container = kivo_test::SealOldModelContainer({"<net/>", "config text", "WTS"});
  kivo::ResetModelContainerKeyText();  // another thread's setting, after the load took its key
  std::string out;
  Logged([&] {
    EXPECT_EQ(kivo::LoadOldModel(container.data(), container.size(), &out, "task",
                                 kivo::kOldModelDecoderFerrolin, own),
              0);
  });
  const kivo::ModelPack pack(out);
  ASSERT_TRUE(pack.valid());
  EXPECT_EQ(pack.GetFile("model", "config"), "config text");
  EXPECT_EQ(pack.GetFile("model", "model"), "WTS");
  std::string refused = "kept";
  Logged([&] {
    EXPECT_NE(kivo::LoadOldModel(container.data(), container.size(), &refused, "task",
                                 kivo::kOldModelDecoderFerrolin),
              0);
  });
  EXPECT_EQ(refused, "kept");
}

TEST(OldModelContainerTest, BrokenRecords) {
  const std::string first = kivo_test::SealOldModelContainer({"<net/>"});
  const std::string three = kivo_test::SealOldModelContainer({"<net/>", "config", "w"});
  struct Case {
    const char* what;
    std::string bytes;
    int decoder_type;
    int status;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"unknown decoder", three, 7, -1,
       "Unsupported nn type, only 'ferrolin(4)' and 'none(-1)' is available for old model\n"},
      {"second record of length 0", first + U32(0), 4, 471,
       "Broken model file with illegal sub-model length: 0\n"},
      {"negative length", U32(0x80000000u) + "abcd", 4, 471,
       "Broken model file with illegal sub-model length: -2147483648\n"},
      {"no room for the length", first + "ab", 4, 471,
       "Broken model file with too short model length: 22, required at least 24\n"},
      {"record past the end", first + U32(32) + std::string(31, 'a'), 4, 471,
       "Broken model file with too short model length: 55, required at least 56\n"},
      {"record decrypts to nothing", first + U32(16) + kivo::EncryptString(""), 4, 471,
       "Broken model with illegal decrypted model string.\n"},
  };
  for (const Case& c : cases) {
    std::string out = "kept";
    int status = 0;
    const std::string log = Logged([&] {
      status = kivo::LoadOldModel(c.bytes.data(), c.bytes.size(), &out, "task", c.decoder_type);
    });
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(out, "kept") << c.what;
    EXPECT_THAT(log, HasSubstr(c.log)) << c.what;
    std::string decoded = "x";
    EXPECT_THAT(Logged([&] { decoded = Parse(c.bytes, c.bytes.size(), c.decoder_type); }),
                HasSubstr("Failed to load model...\n"))
        << c.what;
    EXPECT_EQ(decoded, "") << c.what;
  }
  // Every prefix of a valid old container is refused.
  for (size_t size = 0; size < three.size(); ++size) {
    Logged([&] { EXPECT_EQ(Parse(three, size), "") << size; });
  }
}

TEST(FileStringTest, ReadsWholeFilesAndReportsFailures) {
  const auto dir = kivo_test::ScratchDir();
  const std::string bytes = std::string("a\0b\r\nc", 6) + RandomText(5000, 9);
  const std::string full = (dir / "full").string(), empty = (dir / "empty").string();
  std::ofstream(full, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(empty, std::ios::binary).flush();

  std::string out = "old";
  EXPECT_THAT(Logged([&] { EXPECT_EQ(kivo::getFileString(full, &out), 0); }),
              HasSubstr("Reading " + full + " 5006 characters...\n"));
  EXPECT_EQ(out, bytes);
  EXPECT_EQ(kivo::getFileString(empty, &out), 0);
  EXPECT_EQ(out, "");

  // A folder, a device and a pipe are refused before anything is read: their
  // length says nothing of what they hold (and opening the pipe would wait
  // for a writer).
  const std::string pipe = (dir / "pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* why;
  } refused[] = {{(dir / "missing").string(), "."},
                 {dir.string(), ": not a regular file."},
                 {"/dev/zero", ": not a regular file."},
                 {pipe, ": not a regular file."}};
  for (const auto& c : refused) {
    out = "kept";
    EXPECT_THAT(Logged([&] { EXPECT_EQ(kivo::getFileString(c.path, &out), kivo::kFileOpenFailed); }),
                HasSubstr("open " + c.path + " failed in getFileString" + c.why + "\n"));
    EXPECT_EQ(out, "kept");
    std::string model = "kept";
    Logged([&] {
      EXPECT_EQ(kivo::ReadModelFile(c.path, "", 4, &model), kivo::kFileOpenFailed) << c.path;
    });
    EXPECT_EQ(model, "kept");
  }
}

}  // namespace
