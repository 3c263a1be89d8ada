// docs/MODELS.md, run: its example files are cut out of the Markdown and
// written as they stand, its shell steps run with the installed tool's
// build, and what they make is loaded through the engine functions; its
// byte layouts are compared with what the writer and the sealing make, its
// layer table with the runtime's layer factory, and its family list with the
// registry. The guide cannot go stale without this test failing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "ferrolin/core/layer_factory.h"
#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/common/model_container_key.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/engine/model_registry.h"
#include "kivo_engine/src/models/denoise/tcn_denoise_model.h"
#include "kivo_engine/src/models/kws/kws_resource.h"
#include "kivo_engine/src/models/lang_detect/lang_detector.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivocore/kivo_engine.h"

namespace {

using testing::HasSubstr;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Block {
  std::string info;  // the words after the opening fence
  std::string text;
  bool Has(const std::string& word) const {
    std::istringstream words(info);
    for (std::string w; words >> w;) {
      if (w == word) return true;
    }
    return false;
  }
  std::string Attribute(const std::string& key) const {
    std::istringstream words(info);
    for (std::string w; words >> w;) {
      if (w.compare(0, key.size() + 1, key + "=") == 0) return w.substr(key.size() + 1);
    }
    return "";
  }
};

std::vector<Block> FencedBlocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream lines(markdown);
  bool inside = false;
  Block block;
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 3, "```") == 0) {
      if (inside) {
        blocks.push_back(block);
      } else {
        block = Block{line.substr(3), ""};
      }
      inside = !inside;
    } else if (inside) {
      block.text += line + "\n";
    }
  }
  return blocks;
}

// The Markdown table rows that follow a heading, as their cells.
std::vector<std::vector<std::string>> TableAfter(const std::string& markdown,
                                                 const std::string& heading) {
  std::vector<std::vector<std::string>> rows;
  const size_t at = markdown.find(heading + "\n");
  if (at == std::string::npos) return rows;
  std::istringstream lines(markdown.substr(at));
  bool in_table = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 1, "|") != 0) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    std::vector<std::string> cells;
    std::istringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');) {
      const size_t b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
      cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
    }
    rows.push_back(cells);
  }
  return rows;
}

class ModelsGuideTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    guide_ = new std::string(ReadText(std::string(KIVO_SOURCE_DIR) + "/docs/MODELS.md"));
  }
  static void TearDownTestSuite() { delete guide_; }

  ModelsGuideTest() : dir_(kivo_test::ScratchDir().string()) {}

  const Block* Find(const std::string& attribute, const std::string& value) const {
    for (const Block& b : blocks_) {
      if (b.Attribute(attribute) == value) return &b;
    }
    return nullptr;
  }
  // Writes every file= block to the scratch folder and runs the sh blocks
  // marked "run" there, in the guide's order; false when python3 is absent.
  bool RunTheGuide() {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) return false;
    for (const Block& b : blocks_) {
      const std::string name = b.Attribute("file");
      if (!name.empty()) std::ofstream(dir_ + "/" + name, std::ios::binary) << b.text;
    }
    const std::string tools = std::string(KIVO_MODEL_TOOL).substr(
        0, std::string(KIVO_MODEL_TOOL).rfind('/'));
    for (const Block& b : blocks_) {
      if (b.info.compare(0, 2, "sh") != 0 || !b.Has("run")) continue;
      const std::string script = dir_ + "/step.sh";
      std::ofstream(script) << "set -e\ncd '" << dir_ << "'\nexport PATH='" << tools
                            << "':\"$PATH\"\n"
                            << b.text;
      EXPECT_EQ(std::system(("bash '" + script + "' > '" + dir_ + "/step.log' 2>&1").c_str()), 0)
          << b.text << ReadText(dir_ + "/step.log");
    }
    return true;
  }

  static std::string* guide_;
  const std::vector<Block> blocks_ = FencedBlocks(*guide_);
  std::string dir_;
};

std::string* ModelsGuideTest::guide_ = nullptr;

// The guide's examples run "PhasenModel", which the trimmed build leaves out.
#ifdef KIVO_ANDROID_TRIM
#define SKIP_IN_THE_TRIMMED_BUILD() GTEST_SKIP() << "PhasenModel is not in the trimmed build"
#else
#define SKIP_IN_THE_TRIMMED_BUILD() (void)0
#endif

uint64_t Le(const std::string& bytes, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t{static_cast<uint8_t>(bytes.at(at + i))} << (8 * i);
  return v;
}

// A layout block lists "offset kind value" lines; each is checked against
// the bytes, and the last field must end where the bytes do.
void CheckLayout(const Block& block, const std::string& bytes) {
  std::istringstream lines(block.text);
  size_t end = 0;
  int fields = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    size_t offset = 0;
    std::string kind, value;
    if (!(words >> offset >> kind >> value)) continue;
    ++fields;
    SCOPED_TRACE(line);
    if (kind == "u8" || kind == "u32" || kind == "u64") {
      const int width = kind == "u8" ? 1 : kind == "u32" ? 4 : 8;
      EXPECT_EQ(Le(bytes, offset, width), std::stoull(value));
      end = offset + width;
    } else if (kind == "bytes" || kind == "name") {
      EXPECT_EQ(bytes.substr(offset, value.size()), value);
      end = offset + value.size();
    } else if (kind == "cipher") {
      end = offset + std::stoull(value);
    } else {
      ADD_FAILURE() << "unknown field kind " << kind;
    }
  }
  EXPECT_GT(fields, 5);
  EXPECT_EQ(end, bytes.size());
}

TEST_F(ModelsGuideTest, ByteLayoutsAreWhatTheWriterAndTheSealingMake) {
  std::string pack;
  ASSERT_EQ(kivo::WriteModelPack({"xml", "config", "model"}, {"abc", "defg", "hijkl"}, &pack), 0);
  const Block* pack_layout = Find("layout", "pack");
  const Block* container_layout = Find("layout", "container");
  ASSERT_NE(pack_layout, nullptr);
  ASSERT_NE(container_layout, nullptr);
  CheckLayout(*pack_layout, pack);
  CheckLayout(*container_layout, kivo::SealModelContainer(pack, kivo::CurrentModelContainerKey()));
}

// The keyword spotter's packed text of the guide's worked example is what
// the packer makes of "abc", and unpacks to it.
TEST_F(ModelsGuideTest, PackedKeywordTextLayoutIsThePackers) {
  const Block* layout = Find("layout", "kws_packed");
  ASSERT_NE(layout, nullptr);
  const std::string packed = kivo::PackResource("abc");
  CheckLayout(*layout, packed);
  std::string text;
  EXPECT_EQ(kivo::UnpackResource(packed, &text), 0);
  EXPECT_EQ(text, "abc");
}

TEST_F(ModelsGuideTest, LayerTableIsTheRuntimesFactory) {
  std::set<std::string> documented;
  for (const auto& row : TableAfter(*guide_, "### Layer types")) {
    if (row.empty() || row[0].size() < 3 || row[0].front() != '`') continue;
    EXPECT_TRUE(documented.insert(row[0].substr(1, row[0].size() - 2)).second) << row[0];
  }
  const std::vector<std::string> words = ferrolin::LayerWords();
  EXPECT_EQ(documented, std::set<std::string>(words.begin(), words.end()));
  EXPECT_EQ(documented.size(), words.size());
}

TEST_F(ModelsGuideTest, EveryModelClassOfTheRegistryIsDescribed) {
  for (const std::string& name : kivo::RegisteredModelNames()) {
    EXPECT_THAT(*guide_, HasSubstr("`" + name + "`")) << name;
  }
}

TEST_F(ModelsGuideTest, ToolUsageIsTheToolsOwn) {
  const Block* usage = nullptr;
  for (const Block& b : blocks_) {
    if (b.info.empty() && b.text.find("kivo_model_tool seal") != std::string::npos) usage = &b;
  }
  ASSERT_NE(usage, nullptr);
  const std::string log = dir_ + "/usage.txt";
  std::system((std::string(KIVO_MODEL_TOOL) + " > '" + log + "' 2>&1").c_str());
  const std::string said = ReadText(log);
  std::istringstream lines(usage->text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_THAT(said, HasSubstr(line));
  }
}

// The example files the run-example script seals are the guide's.
TEST_F(ModelsGuideTest, PassThroughExampleFilesAreTheGuides) {
  for (const char* name : {"passthrough_denoise.xml", "passthrough_denoise.net"}) {
    const Block* block = Find("file", name);
    ASSERT_NE(block, nullptr) << name;
    EXPECT_EQ(block->text, ReadText(std::string(KIVO_SOURCE_DIR) +
                                    "/examples/passthrough_denoise/" + name))
        << name;
  }
}

// The worked example, sealed by the guide's own steps and run through the
// engine functions, against the same two layers computed here from the
// guide's arrays.
TEST_F(ModelsGuideTest, WorkedExampleRunsAsItsArraysSay) {
  SKIP_IN_THE_TRIMMED_BUILD();
  if (!RunTheGuide()) GTEST_SKIP() << "python3 is not installed";
  const Block* weights_block = Find("file", "two_layer.weights");
  ASSERT_NE(weights_block, nullptr);
  std::istringstream numbers(weights_block->text);
  std::vector<double> v;
  for (double x; numbers >> x;) v.push_back(static_cast<float>(x));
  ASSERT_EQ(v.size(), 12u + 3 + 12 + 4);
  const double* w1 = v.data();
  const double* b1 = w1 + 12;
  const double* w2 = b1 + 3;
  const double* b2 = w2 + 12;

  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromFile(&engine, (dir_ + "/two_layer.kivo").c_str(), nullptr, 4), 0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "two_layer_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  for (const std::vector<float>& x :
       {std::vector<float>{1.0f, -2.0f, 0.5f, 3.0f}, std::vector<float>{-0.3f, 0.8f, 2.5f, -1.0f}}) {
    ASSERT_EQ(KIVOExecutorSetInput(executor, x.data(), 4, 0, 0), 0);
    ASSERT_EQ(KIVOExecutorForward(executor), 0);
    float y[4] = {};
    ASSERT_EQ(KIVOGetOutput(executor, 0, y, 4), 0);
    double h[3];
    for (int j = 0; j < 3; ++j) {
      double s = b1[j];
      for (int k = 0; k < 4; ++k) s += w1[j * 4 + k] * x[static_cast<size_t>(k)];
      h[j] = s > 0 ? s : 0;
    }
    for (int j = 0; j < 4; ++j) {
      double s = b2[j];
      for (int k = 0; k < 3; ++k) s += w2[j * 3 + k] * h[k];
      EXPECT_NEAR(y[j], s, 1e-5 * std::max(1.0, std::fabs(s))) << j;
    }
  }
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

// The worked beat stream container starts a stream executor of its task
// type and takes a second of clicks at 44.1 kHz, its answer rows holding
// (beat, down-beat) values.
TEST_F(ModelsGuideTest, BeatStreamContainerStartsAndTakesAudio) {
  if (!RunTheGuide()) GTEST_SKIP() << "python3 is not installed";
  const char* task = "beat_tracking_stream_mobile_model";
  KIVOEngine engine = nullptr;
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromFile(&engine, (dir_ + "/beat_stream.kivo").c_str(), nullptr, 4),
            0);
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, task), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  int32_t dims[8] = {};
  int32_t count = 0;
  ASSERT_EQ(KIVOGetOutputShape(executor, 0, dims, &count), 0);
  ASSERT_GE(count, 2);
  EXPECT_EQ(dims[1], 2);
  std::vector<float> clicks(44100, 0.0f);
  for (size_t k = 0; k < clicks.size(); k += 22050) clicks[k] = 0.9f;
  for (size_t at = 0; at < clicks.size(); at += 4410) {
    ASSERT_EQ(KIVOExecutorSetInput(executor, clicks.data() + at, 4410, 0, 0), 0) << at;
    KIVOExecutorForward(executor);
  }
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

// The profile the guide's script makes from its two sample texts loads, and
// sentences of neither text are told apart by it.
TEST_F(ModelsGuideTest, LanguageProfileMadeFromTextTellsTheLanguages) {
  if (!RunTheGuide()) GTEST_SKIP() << "python3 is not installed";
  const std::string profile = ReadText(dir_ + "/languages.ngram");
  ASSERT_FALSE(profile.empty());
  std::shared_ptr<kivo::langdetect::LangDetector> detector;
  ASSERT_EQ(kivo::langdetect::LangDetector::Create(profile, &detector), 0);
  const struct {
    const char* text;
    const char* code;
  } cases[] = {
      {"the old houses were cold, and they walked to the river with the children", "en"},
      {"die alten Häuser waren kalt, und sie gingen mit den Kindern zum Fluss", "de"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<float> scores = detector->Detect(c.text);
    ASSERT_EQ(scores.size(), static_cast<size_t>(kivo::langdetect::kScoreCount));
    EXPECT_EQ(scores.back(), 0.0f) << "no known n-gram";
    size_t best = 0;
    for (size_t i = 0; i + 1 < scores.size(); ++i) {
      if (scores[i] > scores[best]) best = i;
    }
    EXPECT_STREQ(kivo::langdetect::kLanguageCodes[best], c.code) << scores[best];
  }
}

// The pass-through denoiser hands its input back, one frame late, and the
// resource XML loads it beside the two-layer model.
TEST_F(ModelsGuideTest, PassThroughDenoiserAndResourceXmlLoad) {
  SKIP_IN_THE_TRIMMED_BUILD();
  if (!RunTheGuide()) GTEST_SKIP() << "python3 is not installed";
  std::string model;
  ASSERT_EQ(kivo::ReadModelFile(dir_ + "/passthrough_denoise.kivo", "", 4, &model), 0);
  const kivo::ModelPack pack(model);
  ASSERT_NE(pack.FindSubmodel("model"), nullptr);
  kivo::TCNDenoiseModel denoiser;
  ASSERT_EQ(denoiser.Init(*pack.FindSubmodel("model")), 0);
  std::vector<float> x(8192);
  for (size_t k = 0; k < x.size(); ++k) {
    x[k] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(k) / 16000.0));
  }
  std::vector<float> y;
  for (size_t at = 0; at < x.size(); at += 512) {
    std::vector<kivo::Tensor> outputs;
    const std::vector<kivo::Tensor> in = {
        kivo::Tensor(kivo::TensorDims::FromVector({512}), 0, x.data() + at)};
    const int status = denoiser.Forward(in, &outputs, nullptr);
    ASSERT_TRUE(status == 0 || status == 434) << status;
    if (status == 0) y.insert(y.end(), outputs[0].FloatData(), outputs[0].FloatData() + 512);
  }
  // The output lags by a whole number of hops; at its best lag it is the input.
  double best = 1e9;
  for (size_t lag = 0; lag <= 2048 && lag < y.size(); lag += 512) {
    double error = 0, level = 0;
    for (size_t k = 4096; k < y.size(); ++k) {
      const double d = y[k] - x[k - lag];
      error += d * d;
      level += double{x[k - lag]} * x[k - lag];
    }
    best = std::min(best, 10 * std::log10(error / level + 1e-30));
  }
  EXPECT_LT(best, -60.0) << "residual in dB";

  KIVOEngine engine = nullptr;
  ASSERT_EQ(KIVOEngineCreate((dir_ + "/resource.xml").c_str(), &engine, "all"), 0);
  QueryObject q{};
  ASSERT_EQ(KIVOEngineQuery(engine, "task_type", KIVO_QUERY_STRING, &q), 0);
  EXPECT_STREQ(q.string_value, "denoise_16k\ntwo_layer_model");
  KIVOReleaseQueryObj(&q);
  KIVOEngineFree(engine);
}

// The model XML shown first loads as a model of its class.
TEST_F(ModelsGuideTest, ModelXmlExampleLoads) {
  SKIP_IN_THE_TRIMMED_BUILD();
  const Block* xml = Find("file", "example_model.xml");
  ASSERT_NE(xml, nullptr);
  // The XML alone: a model whose network is still to come.
  const std::string container =
      kivo_test::SealModelContainer(kivo_test::BuildModelPack({{"model", {{"xml", xml->text}}}}));
  KIVOEngine engine = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), nullptr, 4), 0);
  QueryObject q{};
  ASSERT_EQ(KIVOEngineQuery(engine, "task_type", KIVO_QUERY_STRING, &q), 0);
  EXPECT_STREQ(q.string_value, "example_model");
  KIVOReleaseQueryObj(&q);
  KIVOExecutor executor = nullptr;
  ASSERT_EQ(KIVOExecutorCreate(engine, &executor, "example_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(executor), 0);
  char version[16];
  int32_t capacity = sizeof version;
  ASSERT_EQ(KIVOExecutorGetModelVersion(executor, version, &capacity), 0);
  EXPECT_EQ(std::string(version, static_cast<size_t>(capacity)), "1.0");
  KIVOExecutorFree(executor);
  KIVOEngineFree(engine);
}

}  // namespace
