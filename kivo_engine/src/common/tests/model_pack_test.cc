#include "kivo_engine/src/common/model_pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common_util/testing/guarded_buffer.h"
#include "kivo_engine/src/testing/model_pack_builder.h"

namespace {

using kivo_test::ReadU64;
using testing::HasSubstr;

std::string Logged(const std::function<void()>& work) {
  testing::internal::CaptureStderr();
  work();
  return testing::internal::GetCapturedStderr();
}

// Bytes copied against a guard page, so a read past their end faults.
class Guarded {
 public:
  explicit Guarded(const std::string& bytes, size_t size)
      : array_(size == 0 ? 1 : size), size_(size) {
    if (size > 0) std::memcpy(array_.data(), bytes.data(), size);
  }
  const char* data() { return size_ == 0 ? nullptr : array_.data(); }
  size_t size() const { return size_; }

 private:
  kivo_test::GuardedArray<char> array_;
  size_t size_;
};

TEST(ModelPackTest, WriterLayoutAndReadBack) {
  std::string pack;
  ASSERT_EQ(kivo::WriteModelPack({"xml", "config", "model"}, {"abc", "defg", "hijkl"}, &pack), 0);
  ASSERT_EQ(pack.size(), 115u);
  EXPECT_EQ(ReadU64(pack, 0), 30u);
  EXPECT_EQ(pack.substr(8, 6), "model:");
  EXPECT_EQ(ReadU64(pack, 14), 30u);
  EXPECT_EQ(ReadU64(pack, 22), 85u);
  EXPECT_EQ(ReadU64(pack, 30), 73u);
  // The entries in the given order, not in name order.
  EXPECT_EQ(pack.substr(38, 4), "xml:");
  EXPECT_EQ(ReadU64(pack, 42), 103u);
  EXPECT_EQ(pack.substr(58, 7), "config:");
  EXPECT_EQ(ReadU64(pack, 65), 106u);
  EXPECT_EQ(pack.substr(81, 6), "model:");
  EXPECT_EQ(ReadU64(pack, 87), 110u);
  EXPECT_EQ(ReadU64(pack, 95), 5u);

  const kivo::ModelPack reader(pack);
  ASSERT_TRUE(reader.valid());
  ASSERT_EQ(reader.files().size(), 1u);
  EXPECT_EQ(reader.files().at("model").offset, 30u);
  EXPECT_EQ(reader.files().at("model").length, 85u);
  EXPECT_EQ(reader.GetFile("model", "xml"), "abc");
  EXPECT_EQ(reader.GetFile("model", "config"), "defg");
  EXPECT_EQ(reader.GetFile("model", "model"), "hijkl");
  const kivo::FileView view = reader.GetFileView("model", "config");
  EXPECT_EQ(view.data, pack.data() + 106);
  EXPECT_EQ(view.length, 4u);

  // The standalone sub-pack reads the same bytes at offsets of its own.
  const std::string alone = reader.GetSubmodel("model");
  ASSERT_EQ(alone.size(), 85u);
  const kivo::SubmodelPack sub(alone, 0);
  ASSERT_TRUE(sub.valid());
  EXPECT_EQ(sub.files().at("xml").offset, 73u);
  for (const char* name : {"xml", "config", "model"}) {
    EXPECT_EQ(sub.GetFile(name), reader.GetFile("model", name)) << name;
  }
}

TEST(ModelPackTest, WriterRefusals) {
  struct Case {
    std::vector<std::string> names, payloads;
    const char* log;
  };
  const char* kShape = "Model pack needs both name and model string, with the SAME shape.\n";
  for (const Case& c :
       {Case{{"xml", "config"}, {"a"}, kShape}, Case{{}, {}, kShape},
        Case{{"x:y"}, {"a"}, "Model pack submodel \"model\" has a name holding ':': \"x:y\"\n"},
        Case{{"w", "w"}, {"a", "b"}, "Model pack submodel \"model\" has a name given twice: \"w\"\n"}}) {
    std::string out = "kept";
    int status = 0;
    EXPECT_THAT(Logged([&] { status = kivo::WriteModelPack(c.names, c.payloads, &out); }),
                HasSubstr(c.log));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out, "kept");
  }
}

TEST(ModelPackTest, SeveralSubpacksRepeatedNamesAndMissingNames) {
  std::string pack = kivo_test::BuildModelPack(
      {{"model", {{"xml", "<m/>"}, {"w", "first"}, {"v", "second"}, {"", "unnamed"}}},
       {"context", {{"xml", "<c/>"}, {"empty", ""}}}});
  // The writer refuses a repeated name; a pack holding one is made by hand.
  const size_t v = pack.find("v:");
  ASSERT_NE(v, std::string::npos);
  pack[v] = 'w';
  const kivo::ModelPack reader(pack);
  ASSERT_TRUE(reader.valid());
  EXPECT_EQ(reader.submodels().size(), 2u);
  EXPECT_EQ(reader.GetFile("model", "w"), "second");  // the later entry wins
  EXPECT_EQ(reader.GetFile("model", ""), "unnamed");
  EXPECT_EQ(reader.GetFile("context", "xml"), "<c/>");
  EXPECT_TRUE(reader.HasFile("context", "empty"));
  ASSERT_NE(reader.FindSubmodel("context"), nullptr);

  for (const char* name : {"model", "context"}) {
    const std::string alone = reader.GetSubmodel(name);
    const kivo::SubmodelPack sub(alone, 0);
    ASSERT_TRUE(sub.valid()) << name;
    ASSERT_EQ(sub.files().size(), reader.FindSubmodel(name)->files().size());
    for (const auto& entry : sub.files()) {
      EXPECT_EQ(sub.GetFile(entry.first), reader.GetFile(name, entry.first)) << entry.first;
    }
  }

  // Missing sub-packs and files: empty answers and the error lines, except
  // HasFile, which stays silent.
  EXPECT_EQ(Logged([&] { EXPECT_FALSE(reader.HasFile("nope", "xml")); }), "");
  EXPECT_THAT(Logged([&] { EXPECT_EQ(reader.GetFile("nope", "xml"), ""); }),
              HasSubstr("Failed to find submodel nope\n"));
  EXPECT_THAT(Logged([&] { EXPECT_EQ(reader.GetSubmodel("nope"), ""); }),
              HasSubstr("Failed to find submodel nope\n"));
  EXPECT_THAT(Logged([&] {
                const kivo::FileView view = reader.GetFileView("model", "config");
                EXPECT_EQ(view.data, nullptr);
                EXPECT_EQ(view.length, 0u);
              }),
              HasSubstr("Error: failed to find file config\n"));
}

TEST(ModelPackTest, DecoderBlob) {
  const std::string model = kivo_test::BuildModelString("<m/>", "net text", "WEIGHTS");
  const kivo::ModelPack full(model);
  const std::string blob = full.FindSubmodel("model")->GetConfigAndModel();
  ASSERT_EQ(blob.size(), 8u + 8 + 8 + 7);
  EXPECT_EQ(ReadU64(blob, 0), 8u);
  EXPECT_EQ(blob.substr(8, 8), "net text");
  EXPECT_EQ(ReadU64(blob, 16), 7u);
  EXPECT_EQ(blob.substr(24), "WEIGHTS");

  // Without "config": a zero length, then the weights straight away.
  const std::string pack = kivo_test::BuildModelPack({{"model", {{"model", "W"}}}});
  const kivo::ModelPack partial(pack);
  std::string lacking;
  EXPECT_THAT(Logged([&] { lacking = partial.FindSubmodel("model")->GetConfigAndModel(); }),
              HasSubstr("Error: failed to find file config\n"));
  EXPECT_EQ(lacking, std::string(8, '\0') + std::string("\x01\0\0\0\0\0\0\0", 8) + "W");
}

// Every prefix of a valid pack is refused whole, and none is read past its
// end (the bytes sit against a guard page).
TEST(ModelPackTest, EveryTruncationIsRefused) {
  const std::string pack = kivo_test::BuildModelPack(
      {{"model", {{"xml", "<m/>"}, {"config", "c"}, {"model", "wts"}}}, {"context", {{"x", "y"}}}});
  for (size_t size = 0; size < pack.size(); ++size) {
    Guarded bytes(pack, size);
    std::string log = Logged([&] {
      const kivo::ModelPack reader(bytes.data(), bytes.size());
      EXPECT_FALSE(reader.valid()) << size;
      EXPECT_TRUE(reader.submodels().empty()) << size;
      EXPECT_EQ(reader.GetFile("model", "xml"), "") << size;
    });
    EXPECT_THAT(log, HasSubstr("Broken model pack: ")) << size;
  }
}

// Index fields that point outside the bytes held, each patched into a valid
// pack: the whole pack is refused with one line saying why.
TEST(ModelPackTest, LengthsAndRangesPastTheBytesAreRefused) {
  std::string base;
  kivo::WriteModelPack({"xml", "config", "model"}, {"abc", "defg", "hijkl"}, &base);
  const uint64_t kMax = ~uint64_t{0};
  struct Case {
    const char* what;
    std::function<void(std::string&)> patch;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"top index shorter than its length field", [](std::string& p) { kivo_test::PatchU64(p, 0, 7); },
       "index length 7 at offset 0 is shorter"},
      {"top index longer than the pack", [](std::string& p) { kivo_test::PatchU64(p, 0, 116); },
       "reaches past the 115 bytes held"},
      {"sub-pack offset past the end", [](std::string& p) { kivo_test::PatchU64(p, 14, 200); },
       "reaches past"},
      {"sub-pack index length huge", [&](std::string& p) { kivo_test::PatchU64(p, 30, kMax); },
       "reaches past"},
      {"file length past the end", [](std::string& p) { kivo_test::PatchU64(p, 95, 6); },
       "model (offset, length) = (110, 6) reaches past the 115 bytes held"},
      {"offset + length wraps around",
       [&](std::string& p) {
         kivo_test::PatchU64(p, 87, 16);
         kivo_test::PatchU64(p, 95, kMax - 8);
       },
       "reaches past"},
      // The sub-pack index claims three more bytes: "hij" becomes a name
      // with no ":" before the index ends.
      {"name runs to the end of the index", [](std::string& p) { kivo_test::PatchU64(p, 30, 76); },
       "runs to the end of its index"},
      // The sub-pack index ends 13 bytes after the last ":", inside that
      // entry's offset and length.
      {"entry fields past the index", [](std::string& p) { kivo_test::PatchU64(p, 30, 60); },
       "runs past the end of its index"},
  };
  for (const Case& c : cases) {
    std::string pack = base;
    c.patch(pack);
    Guarded bytes(pack, pack.size());
    const std::string log = Logged([&] {
      const kivo::ModelPack reader(bytes.data(), bytes.size());
      EXPECT_FALSE(reader.valid()) << c.what;
      EXPECT_FALSE(reader.HasFile("model", "xml")) << c.what;
    });
    EXPECT_THAT(log, HasSubstr(c.log)) << c.what;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.what << "\n" << log;
  }
}

// The top entry may be shorter than its files reach; the two-level reads
// still work, but the standalone copy is refused instead of cutting them.
TEST(ModelPackTest, SubmodelWithFilesOutsideItIsRefused) {
  std::string pack;
  kivo::WriteModelPack({"xml", "model"}, {"abc", "hijkl"}, &pack);
  kivo_test::PatchU64(pack, 22, ReadU64(pack, 22) - 1);
  const kivo::ModelPack reader(pack);
  ASSERT_TRUE(reader.valid());
  EXPECT_EQ(reader.GetFile("model", "model"), "hijkl");
  std::string alone = "x";
  EXPECT_THAT(Logged([&] { alone = reader.GetSubmodel("model"); }),
              HasSubstr("Broken model pack: submodel model has files outside its"));
  EXPECT_EQ(alone, "");
}

}  // namespace
