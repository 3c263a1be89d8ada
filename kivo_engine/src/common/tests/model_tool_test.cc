// The model tool as a host runs it: what it seals is byte for byte what the
// engine's writer seals (the tests' containers come from the same code), it
// lists and unpacks what it can open, takes the key as KIVOEngineSetModelKey
// does, and refuses what the engine could not load before writing anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// One finished run of the tool. A status still at -1 means that no exit status was obtained: the
// pipe could not be opened, or the tool was ended by a signal.
struct ToolRun {
  int status = -1;  // the exit status
  std::string out;  // standard output and error together
};

// Runs the tool through the shell, so every path inside the arguments has to go through Quote.
// Standard error is folded into the same pipe, which lets the tests match errors and normal output
// in one string but hides which stream a line came from.
ToolRun Tool(const std::string& arguments) {
  const std::string command = std::string(KIVO_MODEL_TOOL) + " " + arguments + " 2>&1";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // The loop drains the pipe to its end before pclose waits. A tool with more output than the pipe
  // holds would otherwise be cut off while still writing. The append takes a byte count, so NUL
  // bytes in the output survive.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int wait = pclose(pipe);
  // pclose returns a wait status, not the exit code: an exit with 2 has to be unpacked by
  // WEXITSTATUS, and that macro means something only when WIFEXITED holds.
  run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  return run;
}

// Single quotes keep the shell from splitting or expanding the text. The text itself must hold no
// single quote, since that would end the quoting early.
std::string Quote(const std::string& path) { return "'" + path + "'"; }

// The stream is a temporary, so it is flushed and closed by the end of the statement and the tool
// can read the file on the next line. An existing file is replaced; the folder must already exist.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, so a comparison against non-empty bytes
// also proves that the file is there.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test one set of input files in a scratch folder. The network and the XML stay in
// memory as well, so that tests can compare the tool's results with the very bytes it was given.
class ModelToolTest : public ::testing::Test {
 protected:
  // The members are set before the body runs, and the body needs all three: Path reads dir_, and
  // the files are written from xml_ and net_.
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
  // Runs after a failed test too, so a key set through the C call does not carry over to the next
  // test in this process. The tool runs in its own process and takes its key from its arguments.
  ~ModelToolTest() override { KIVOEngineSetModelKey(nullptr); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The name before "=" decides where a file goes: "lexicon" has no folder part and lands in
  // sub-pack "model", while "context/xml" becomes file "xml" of sub-pack "context".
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
  // "hello world" and its newline make the 12 bytes.
  EXPECT_THAT(sealed.out, HasSubstr("model/lexicon  12 bytes"));
  // The entries are listed in the order the tool packs them, because the writer keeps the order it
  // is given. Whole containers are compared, so sealing the same pack twice must give the same
  // bytes.
  const std::string expected = kivo_test::SealModelContainer(kivo_test::BuildModelPack(
      {{"model",
        {{"xml", xml_}, {"config", net_.description}, {"model", net_.weights},
         {"lexicon", "hello world\n"}}},
       {"context", {{"xml", "<context/>"}}}}));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two binary containers into the
  // test log.
  EXPECT_TRUE(Read(Path("tool.kivo")) == expected);

  KIVOEngine engine = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromFile(&engine, Path("tool.kivo").c_str(), nullptr, 4), 0);
  QueryObject q{};
  ASSERT_EQ(KIVOEngineQuery(engine, "task_type", KIVO_QUERY_STRING, &q), 0);
  // The value comes from the XML sealed into the container, where "tool_task" was given to
  // ModelXml. It is read before the query object is released.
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
  // The file ends in a newline, yet the same text without one opens the container through --key
  // below. The line end is therefore not part of the key.
  Write(Path("key.txt"), "A_HOST_KEY_OF_20_CH!\n");
  ASSERT_EQ(Tool(SealArguments("own.kivo") + " --key-file " + Quote(Path("key.txt"))).status, 0);
  EXPECT_EQ(Tool("list " + Quote(Path("own.kivo")) + " --key A_HOST_KEY_OF_20_CH!").status, 0);
  const ToolRun builtin = Tool("list " + Quote(Path("own.kivo")));
  EXPECT_EQ(builtin.status, 1);
  EXPECT_THAT(builtin.out, HasSubstr("sealed with another key, or it is damaged"));
  EXPECT_THAT(builtin.out, Not(HasSubstr("A_HOST_KEY")));
  // Five bytes are below the minimum of 16. The status is 1 and not 2: the command is well formed,
  // only its key is refused.
  const ToolRun short_key = Tool("list " + Quote(Path("own.kivo")) + " --key short");
  EXPECT_EQ(short_key.status, 1);
  EXPECT_THAT(short_key.out, HasSubstr("at least 16 bytes"));

  KIVOEngine engine = nullptr;
  // The key has to be set before the engine is created, since creation is what opens the
  // container.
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
  // Status 1 stands for a well-formed command that failed, 2 for a wrong command line. In the "c"
  // row --xml already fills the name "xml" of sub-pack "model", so --file xml=... gives that name
  // a second time.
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
      {"list " + Quote(Path("odd.kivo")), 1, "Broken model file"},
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
  // The XML alone is enough to seal: a container may lack both the network description and the
  // weights, though not just one of them.
  const ToolRun unknown =
      Tool("seal " + Quote(Path("u.kivo")) + " --xml " + Quote(Path("unknown.xml")));
  EXPECT_EQ(unknown.status, 0);
  EXPECT_THAT(unknown.out, HasSubstr("the engine answers 315 for it"));
}

// The search resumes one byte after each hit, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// --help is a request, not a wrong command; seal and list print one summary
// of the same container.
TEST_F(ModelToolTest, HelpAndOneSummaryForm) {
  const ToolRun help = Tool("--help");
  EXPECT_EQ(help.status, 0) << help.out;
  EXPECT_THAT(help.out, HasSubstr("usage:"));
  // Tool merges both streams and cannot tell where the usage text went. This run drops standard
  // error, so what arrives can only be standard output.
  const std::string command = std::string(KIVO_MODEL_TOOL) + " --help 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[64] = {};
  const size_t got = fread(buffer, 1, sizeof buffer - 1, pipe);
  pclose(pipe);
  // rfind with position 0 tries a match at the very start only, which makes it a prefix test.
  EXPECT_EQ(std::string(buffer, got).rfind("usage:", 0), 0u) << "usage on standard output";

  const ToolRun sealed = Tool(SealArguments("one.kivo"));
  ASSERT_EQ(sealed.status, 0) << sealed.out;
  const ToolRun listed = Tool("list " + Quote(Path("one.kivo")));
  ASSERT_EQ(listed.status, 0) << listed.out;
  // Both strings include standard error, so a single extra line from either command, even a
  // warning, breaks the equality.
  EXPECT_EQ(sealed.out, listed.out);
  EXPECT_THAT(listed.out, HasSubstr("model \"VadModel\""));
}

// The weights must be the records the description's lines read: a network
// that would answer nonsense is refused at seal, naming the layer and its line.
TEST_F(ModelToolTest, RefusesWeightsTheLinesDoNotRead) {
  // Doubling the bytes gives the length the same records would have as 64-bit floats, and the tool
  // names that cause. Eight stray bytes fit no such reading and are reported as a surplus.
  Write(Path("wide.bin"), net_.weights + net_.weights);
  Write(Path("surplus.bin"), net_.weights + std::string(8, '\0'));
  const std::string head = " --xml " + Quote(Path("model.xml")) + " --config " + Quote(Path("net.txt"));
  const struct {
    std::string arguments;
    const char* said;
  } cases[] = {
      {"seal " + Quote(Path("a.kivo")) + head + " --weights " + Quote(Path("wide.bin")),
       "records written as 64-bit floats"},
      {"seal " + Quote(Path("b.kivo")) + head + " --weights " + Quote(Path("surplus.bin")),
       "8 bytes follow the last record, read by layer"},
      {"seal " + Quote(Path("c.kivo")) + head, "needs its weights"},
      {"seal " + Quote(Path("d.kivo")) + " --xml " + Quote(Path("model.xml")) + " --weights " +
           Quote(Path("weights.bin")),
       "need their network description"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_THAT(run.out, HasSubstr(c.said));
  }
  // Runs the surplus row again for a second part of its message, so that row must stay at index 1.
  EXPECT_THAT(Tool(cases[1].arguments).out, HasSubstr("of the network description"));
  for (const char* name : {"a.kivo", "b.kivo", "c.kivo", "d.kivo"}) {
    EXPECT_FALSE(std::ifstream(Path(name)).good()) << name;
  }
}

// Unpack writes inside its target folder only: it follows no link there,
// replaces an existing file only when asked, and seal refuses every name
// unpack would refuse, with the same line.
TEST_F(ModelToolTest, UnpackStaysInsideItsFolder) {
  ASSERT_EQ(Tool(SealArguments("t.kivo")).status, 0);
  const std::string container = Quote(Path("t.kivo"));
  ASSERT_EQ(mkdir(Path("outside").c_str(), 0777), 0);
  Write(Path("outside/config"), "theirs");
  ASSERT_EQ(mkdir(Path("linked").c_str(), 0777), 0);
  // A relative link resolves from the folder that holds it: "../outside" from linked/, and
  // "../../outside/config" below from filelink/model/. Both end at the "outside" folder next to
  // them.
  ASSERT_EQ(symlink("../outside", Path("linked/model").c_str()), 0);
  ASSERT_EQ(mkdir(Path("filelink").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(Path("filelink/model").c_str(), 0777), 0);
  ASSERT_EQ(symlink("../../outside/config", Path("filelink/model/config").c_str()), 0);
  // --overwrite permits replacing plain files only, so a link in the way is refused with the flag
  // as well.
  const struct {
    std::string target;
    std::string flags;
    const char* said;
  } refused[] = {
      {"linked", "", "linked/model exists and is not a folder"},
      {"linked", " --overwrite", "linked/model exists and is not a folder"},
      {"filelink", " --overwrite", "filelink/model/config exists and is not a plain file"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.target + c.flags);
    const ToolRun run = Tool("unpack " + container + " " + Quote(Path(c.target)) + c.flags);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_THAT(run.out, HasSubstr(c.said));
  }
  EXPECT_EQ(Read(Path("outside/config")), "theirs");
  // Files model/model and model/xml would have arrived under these names had the folder link been
  // followed. The word struct is needed because the function stat hides the type of the same name.
  struct stat status {};
  EXPECT_NE(stat(Path("outside/model").c_str(), &status), 0);
  EXPECT_NE(stat(Path("outside/xml").c_str(), &status), 0);

  ASSERT_EQ(Tool("unpack " + container + " " + Quote(Path("out"))).status, 0);
  // The edit makes the file differ from the container's copy; without it, a kept file and a
  // replaced one would read the same.
  Write(Path("out/model/config"), "edited");
  const ToolRun again = Tool("unpack " + container + " " + Quote(Path("out")));
  EXPECT_EQ(again.status, 1) << again.out;
  EXPECT_THAT(again.out, HasSubstr(" exists; give --overwrite to replace it"));
  EXPECT_EQ(Read(Path("out/model/config")), "edited");
  EXPECT_EQ(Tool("unpack " + container + " " + Quote(Path("out")) + " --overwrite").status, 0);
  EXPECT_EQ(Read(Path("out/model/config")), net_.description);

  // The name is split at its first slash and each part is checked. "model/../../evil2" gives
  // submodel "model" and file "../../evil2", while "/absolute" gives an empty submodel name.
  const struct {
    const char* name;
    const char* said;
  } names[] = {
      {"../evil", "submodel name \"..\" is no file name"},
      {"model/../../evil2", "file name \"../../evil2\" is no file name"},
      {"/absolute", "submodel name \"\" is no file name"},
      {"model/", "file name \"\" is no file name"},
      {"./x", "submodel name \".\" is no file name"},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool("seal " + Quote(Path("n.kivo")) + " --xml " + Quote(Path("model.xml")) +
                             " --file " + Quote(std::string(c.name) + "=" + Path("lexicon.txt")));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_THAT(run.out, HasSubstr(c.said));
    EXPECT_FALSE(std::ifstream(Path("n.kivo")).good());
  }
}

// A key file that cannot be the key is a failure said in one line, not a
// wrong command; a container cut short gets the engine's one line.
TEST_F(ModelToolTest, KeyFilesAndCutContainersSayOneLine) {
  ASSERT_EQ(Tool(SealArguments("k.kivo")).status, 0);
  ASSERT_EQ(mkdir(Path("key_folder").c_str(), 0777), 0);
  // Opening a pipe for reading normally waits for a writer, and none comes here. The tool has to
  // recognise the pipe without waiting, or this test would hang.
  ASSERT_EQ(mkfifo(Path("key_fifo").c_str(), 0600), 0);
  // The length is given because the literal would otherwise end at its NUL. Eight letters come
  // first, so the NUL sits at byte 8 counted from 0, and with the twelve letters after it the
  // total is 21.
  Write(Path("key_nul"), std::string("ABCDEFGH\0IJKLMNOPQRST", 21));
  const struct {
    std::string path;
    const char* said;
  } cases[] = {
      {Path("key_folder"), "a folder, not a file"},
      {Path("key_fifo"), "a pipe, not a file"},
      {"/dev/null", "a device or another kind of entry, not a file"},
      {Path("no_such_key"), "No such file or directory"},
      {Path("key_nul"), "holds a NUL byte at byte 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ToolRun run = Tool("list " + Quote(Path("k.kivo")) + " --key-file " + Quote(c.path));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_THAT(run.out, HasSubstr(c.said));
    EXPECT_THAT(run.out, Not(HasSubstr("usage:")));
    // One newline in the merged output means the reason is all the tool says, on either stream.
    EXPECT_EQ(Count(run.out, "\n"), 1u) << run.out;
  }
  const std::string whole = Read(Path("k.kivo"));
  // The container must be longer than 40 bytes: the subtraction is unsigned, and a wrapped result
  // would make substr return the whole file uncut.
  Write(Path("cut.kivo"), whole.substr(0, whole.size() - 40));
  const ToolRun cut = Tool("list " + Quote(Path("cut.kivo")));
  EXPECT_EQ(cut.status, 1) << cut.out;
  // A cut container gets the same words as one opened with the wrong key; the message leaves open
  // which of the two it was.
  EXPECT_EQ(Count(cut.out, "sealed with another key, or it is damaged"), 1u) << cut.out;
  EXPECT_EQ(Count(cut.out, "\n"), 1u) << cut.out;
}

}  // namespace
