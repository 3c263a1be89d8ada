// The model tool as a host runs it: what it seals is byte for byte what the
// engine's writer seals (the tests' containers come from the same code), it
// lists and unpacks what it can open, takes the key as KIVOEngineSetModelKey
// does, and refuses what the engine could not load before writing anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/common/model_container_key.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace {

using testing::HasSubstr;
using testing::Not;

struct ToolRun {
  int status = -1;  // the exit status
  std::string out;  // standard output and error together
};

ToolRun Tool(const std::string& arguments) {
  const std::string command = std::string(KIVO_MODEL_TOOL) + " " + arguments + " 2>&1";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int wait = pclose(pipe);
  run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  return run;
}

std::string Quote(const std::string& path) { return "'" + path + "'"; }

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ModelToolTest : public ::testing::Test {
 protected:
  ModelToolTest()
      : dir_(kivo_test::ScratchDir().string()),
        net_(kivo_test::MakeDenseNetwork({6, 4, 3})),
        xml_(kivo_test::ModelXml("VadModel", "ferrolin", "tool_task")) {
    Write(Path("model.xml"), xml_);
    Write(Path("net.txt"), net_.description);
    Write(Path("weights.bin"), net_.weights);
    Write(Path("lexicon.txt"), "hello world\n");
    Write(Path("context.xml"), "<context/>");
  }
  ~ModelToolTest() override { KIVOEngineSetModelKey(nullptr); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string SealArguments(const std::string& output) const {
    return "seal " + Quote(Path(output)) + " --xml " + Quote(Path("model.xml")) + " --config " +
           Quote(Path("net.txt")) + " --weights " + Quote(Path("weights.bin")) + " --file " +
           Quote("lexicon=" + Path("lexicon.txt")) + " --file " +
           Quote("context/xml=" + Path("context.xml"));
  }

  std::string dir_;
  kivo_test::DenseNetwork net_;
  std::string xml_;
};

TEST_F(ModelToolTest, SealsWhatTheEnginesWriterSealsAndTheEngineLoadsIt) {
  const ToolRun sealed = Tool(SealArguments("tool.kivo"));
  ASSERT_EQ(sealed.status, 0) << sealed.out;
  EXPECT_THAT(sealed.out, HasSubstr("model/lexicon  12 bytes"));
  const std::string expected = kivo_test::SealModelContainer(kivo_test::BuildModelPack(
      {{"model",
        {{"xml", xml_}, {"config", net_.description}, {"model", net_.weights},
         {"lexicon", "hello world\n"}}},
       {"context", {{"xml", "<context/>"}}}}));
  EXPECT_TRUE(Read(Path("tool.kivo")) == expected);

  KIVOEngine engine = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromFile(&engine, Path("tool.kivo").c_str(), nullptr, 4), 0);
  QueryObject q{};
  ASSERT_EQ(KIVOEngineQuery(engine, "task_type", KIVO_QUERY_STRING, &q), 0);
  EXPECT_STREQ(q.string_value, "tool_task");
  KIVOReleaseQueryObj(&q);
  KIVOEngineFree(engine);

  const ToolRun listed = Tool("list " + Quote(Path("tool.kivo")));
  ASSERT_EQ(listed.status, 0) << listed.out;
  for (const char* entry : {"model/xml", "model/config", "model/model", "model/lexicon",
                            "context/xml"}) {
    EXPECT_THAT(listed.out, HasSubstr(entry));
  }
  const ToolRun unpacked = Tool("unpack " + Quote(Path("tool.kivo")) + " " + Quote(Path("out")));
  ASSERT_EQ(unpacked.status, 0) << unpacked.out;
  EXPECT_EQ(Read(Path("out/model/config")), net_.description);
  EXPECT_TRUE(Read(Path("out/model/model")) == net_.weights);
  EXPECT_EQ(Read(Path("out/context/xml")), "<context/>");
}

// The tool takes the key as the C call does: a container sealed with a
// host's key opens with that key only, in the tool and in the engine.
TEST_F(ModelToolTest, KeyIsTakenAsTheCCallTakesIt) {
  Write(Path("key.txt"), "A_HOST_KEY_OF_20_CH!\n");
  ASSERT_EQ(Tool(SealArguments("own.kivo") + " --key-file " + Quote(Path("key.txt"))).status, 0);
  EXPECT_EQ(Tool("list " + Quote(Path("own.kivo")) + " --key A_HOST_KEY_OF_20_CH!").status, 0);
  const ToolRun builtin = Tool("list " + Quote(Path("own.kivo")));
  EXPECT_EQ(builtin.status, 1);
  EXPECT_THAT(builtin.out, HasSubstr("sealed with another key, or it is damaged"));
  EXPECT_THAT(builtin.out, Not(HasSubstr("A_HOST_KEY")));
  const ToolRun short_key = Tool("list " + Quote(Path("own.kivo")) + " --key short");
  EXPECT_EQ(short_key.status, 1);
  EXPECT_THAT(short_key.out, HasSubstr("at least 16 bytes"));

  KIVOEngine engine = nullptr;
  ASSERT_EQ(KIVOEngineSetModelKey("A_HOST_KEY_OF_20_CH!"), 0);
  EXPECT_EQ(KIVOEngineCreateFromFile(&engine, Path("own.kivo").c_str(), nullptr, 4), 0);
  KIVOEngineFree(engine);
}

TEST_F(ModelToolTest, RefusesBeforeWritingAndSaysWhy) {
  Write(Path("broken.xml"), "<model><");
  Write(Path("short.bin"), net_.weights.substr(0, net_.weights.size() - 4));
  Write(Path("odd.kivo"), "not a container");
  const std::string xml = " --xml " + Quote(Path("model.xml"));
  const std::string net = " --config " + Quote(Path("net.txt"));
  const struct {
    std::string arguments;
    int status;
    const char* said;
  } cases[] = {
      {"seal " + Quote(Path("a.kivo")) + " --xml " + Quote(Path("broken.xml")), 1,
       "is not a model XML"},
      {"seal " + Quote(Path("b.kivo")) + xml + net + " --weights " + Quote(Path("short.bin")), 1,
       "does not build over the weights"},
      {"seal " + Quote(Path("c.kivo")) + xml + " --file " + Quote("xml=" + Path("model.xml")), 1,
       "a name given twice"},
      {"seal " + Quote(Path("d.kivo")) + " --xml " + Quote(Path("missing.xml")), 1,
       "cannot read"},
      {"list " + Quote(Path("odd.kivo")), 1, "does not open"},
      {"seal " + Quote(Path("e.kivo")), 2, "usage:"},
      {"seal " + Quote(Path("f.kivo")) + xml + " --shiny", 2, "unknown option --shiny"},
      {"", 2, "usage:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_THAT(run.out, HasSubstr(c.said));
  }
  for (const char* name : {"a.kivo", "b.kivo", "c.kivo", "d.kivo"}) {
    EXPECT_FALSE(std::ifstream(Path(name)).good()) << name;
  }
  // A model key the library has no class for is sealed, with a warning.
  Write(Path("unknown.xml"), kivo_test::ModelXml("NoSuchModel", "none"));
  const ToolRun unknown =
      Tool("seal " + Quote(Path("u.kivo")) + " --xml " + Quote(Path("unknown.xml")));
  EXPECT_EQ(unknown.status, 0);
  EXPECT_THAT(unknown.out, HasSubstr("the engine answers 315 for it"));
}

}  // namespace
