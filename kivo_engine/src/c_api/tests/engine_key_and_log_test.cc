// What a host sees of the engine beyond its statuses: a key of its own for
// the containers it seals, the engine's lines on its log callback at their
// own levels, the empty task list of an engine without models, and resource
// paths that name no regular file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common_util/log/level.h"
#include "common_util/log/logger.h"
#include "common_util/log/real_time_lines.h"
#include "common_util/log/registered_loggers.h"
#include "common_util/log/storage.h"
#include "common_util/testing/allocation_counter.h"
#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/model_container_key.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace {

using testing::HasSubstr;
using testing::Not;

struct HostLine {
  std::string text;
  int level;
};

std::mutex g_lines_mutex;
std::vector<HostLine> g_lines;

void Collect(const char* line, int level) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  g_lines.push_back({line, level});
}

// A host callback on the library's logger for the scope, as
// KIVOCoreLogConfig installs one; stderr is captured meanwhile, so that a
// line that missed the callback shows.
class HostLog {
 public:
  HostLog() {
    g_lines.clear();
    Logger()->setHostCallback(Collect);
    testing::internal::CaptureStderr();
  }
  ~HostLog() {
    if (!taken_) Take();
  }
  // Ends the scope: the callback's lines, and what reached stderr.
  std::vector<HostLine> Take() {
    taken_ = true;
    Logger()->setHostCallback(nullptr);
    stderr_ = testing::internal::GetCapturedStderr();
    return g_lines;
  }
  const std::string& stderr_text() const { return stderr_; }

 private:
  static kivolog::Logger* Logger() {
    return kivolog::base::Storage::instance()->registeredLoggers()->get(
        kivolog::base::kCoreLoggerId, false);
  }
  bool taken_ = false;
  std::string stderr_;
};

int LevelOf(const std::vector<HostLine>& lines, const std::string& body) {
  for (const HostLine& line : lines) {
    if (line.text.find(body) != std::string::npos) return line.level;
  }
  return -1;
}

std::string VadContainer(const std::string& task_type) {
  return kivo_test::BuildModelContainer(kivo_test::ModelXml("VadModel", "none", task_type), "",
                                        "");
}

struct KeyReset {
  ~KeyReset() { KIVOEngineSetModelKey(nullptr); }
};

TEST(EngineHostKey, OwnKeyOpensWhatItSealedAndOnlyThat) {
  KeyReset reset;
  const char* kOwnKey = "HOST_SEALED_THESE_20";
  ASSERT_EQ(KIVOEngineSetModelKey(kOwnKey), 0);
  const std::string own = VadContainer("own");
  ASSERT_EQ(KIVOEngineSetModelKey(nullptr), 0);
  const std::string builtin = VadContainer("builtin");

  struct Case {
    const char* key;  // null: the built-in one
    const std::string* container;
    int status;
  } cases[] = {{kOwnKey, &own, 0},
               {nullptr, &builtin, 0},
               {nullptr, &own, 314},
               {kOwnKey, &builtin, 314}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key != nullptr ? c.key : "built-in");
    ASSERT_EQ(KIVOEngineSetModelKey(c.key), 0);
    KIVOEngine engine = nullptr;
    HostLog log;
    EXPECT_EQ(KIVOEngineCreateFromBuffer(&engine, c.container->data(), c.container->size(),
                                         nullptr, 4),
              c.status);
    const std::vector<HostLine> lines = log.Take();
    KIVOEngineFree(engine);
    if (c.status != 0) {
      EXPECT_EQ(LevelOf(lines, "The model container cannot be opened with the key set: it was "
                               "sealed with another key, or it is damaged."),
                static_cast<int>(kivolog::Level::Error));
    }
    for (const HostLine& line : lines) EXPECT_THAT(line.text, Not(HasSubstr(kOwnKey)));
  }
}

TEST(EngineHostKey, ShortKeyIsRefusedAndLeavesTheKeyInUse) {
  KeyReset reset;
  ASSERT_EQ(KIVOEngineSetModelKey("SIXTEEN_BYTES_OK"), 0);
  const std::string sealed = VadContainer("v");
  HostLog log;
  EXPECT_EQ(KIVOEngineSetModelKey("fifteen_bytes!!"), 240);
  EXPECT_EQ(KIVOEngineSetModelKey(""), 240);
  const std::vector<HostLine> lines = log.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0].text, HasSubstr("a key text needs at least 16 bytes"));
  EXPECT_THAT(lines[0].text, Not(HasSubstr("fifteen")));
  KIVOEngine engine = nullptr;
  EXPECT_EQ(KIVOEngineCreateFromBuffer(&engine, sealed.data(), sealed.size(), nullptr, 4), 0);
  KIVOEngineFree(engine);
}

// The engine's lines reach the host's callback at their own levels and
// nothing reaches stderr; without a callback they go to stderr as before.
TEST(EngineHostLog, EngineLinesReachTheCallbackAtTheirLevels) {
  const std::string unknown =
      kivo_test::BuildModelContainer(kivo_test::ModelXml("NoSuchModel", "none", "g"), "", "");
  std::string other_field = VadContainer("b");
  kivo_test::PatchU64(other_field, 20, 1);  // another writer's length field: a warning
  std::string broken = VadContainer("c");
  broken.resize(broken.size() - 16);  // cut short: damaged
  KIVOEngine engine = nullptr;
  HostLog log;
  EXPECT_EQ(KIVOEngineCreateFromBuffer(&engine, unknown.data(), unknown.size(), nullptr, 4), 315);
  EXPECT_EQ(KIVOEngineAddModel(engine, "/no/such/file", nullptr, 0), 210);
  QueryObject q{};
  EXPECT_EQ(KIVOEngineQuery(engine, "no_such_key", KIVO_QUERY_STRING, &q), -1);
  KIVOEngine second = nullptr;
  EXPECT_EQ(KIVOEngineCreateFromBuffer(&second, broken.data(), broken.size(), nullptr, 4), 314);
  KIVOEngine warned = nullptr;
  EXPECT_EQ(
      KIVOEngineCreateFromBuffer(&warned, other_field.data(), other_field.size(), nullptr, 4), 0);
  const std::vector<HostLine> lines = log.Take();
  KIVOEngineFree(engine);
  KIVOEngineFree(second);
  KIVOEngineFree(warned);

  const int info = static_cast<int>(kivolog::Level::Info);
  const int error = static_cast<int>(kivolog::Level::Error);
  EXPECT_EQ(LevelOf(lines, "KIVO Engine version: 1.9.0"), info);
  EXPECT_EQ(LevelOf(lines, "No model creator for \"NoSuchModel\""), error);
  EXPECT_EQ(LevelOf(lines, "open /no/such/file failed in getFileString."), error);
  EXPECT_EQ(LevelOf(lines, "Queried param key no_such_key does not exist"), error);
  EXPECT_EQ(LevelOf(lines, "it was sealed with another key, or it is damaged."), error);
  EXPECT_EQ(LevelOf(lines, "The model container's length field says 1 bytes of ciphertext"),
            static_cast<int>(kivolog::Level::Warning));
  EXPECT_EQ(LevelOf(lines, "Can not recognize the model string."), error);
  EXPECT_EQ(LevelOf(lines, "KIVO header not found."), -1);  // these were current-form
  for (const HostLine& line : lines) {
    EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;  // one line each
  }
  EXPECT_EQ(log.stderr_text(), "");

  testing::internal::CaptureStderr();
  KIVOEngine third = nullptr;
  KIVOEngineCreateFromBuffer(&third, unknown.data(), unknown.size(), nullptr, 4);
  KIVOEngineFree(third);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("No model creator for \"NoSuchModel\"\n"));
}

// Engine lines logged on several threads at once (as stream executors and
// models do) reach the callback whole, one call per line.
TEST(EngineHostLogThreads, LinesOfSeveralThreadsReachTheCallbackWhole) {
  constexpr int kThreads = 4, kLines = 100;
  HostLog log;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        KIVO_LOG(kivo::kLogWarning) << "thread " << t << " line " << i << " of the engine\n";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<HostLine> lines = log.Take();
  int whole = 0;
  for (const HostLine& line : lines) {
    whole += line.text.find(" of the engine") != std::string::npos &&
             line.level == static_cast<int>(kivolog::Level::Warning);
  }
  EXPECT_EQ(whole, kThreads * kLines);
  EXPECT_EQ(log.stderr_text(), "");
}

// A model that logs from inside a process call (the echo canceller's delay
// line) takes no lock and allocates nothing there; the line reaches the
// callback whole with the next call off the audio thread. A message longer
// than a record's own bytes still arrives whole off the audio thread.
TEST(EngineHostLogThreads, LinesOfAProcessCallAllocateNothingAndArriveAfterIt) {
  HostLog log;
  size_t allocations = 0;
  {
    kivolog::RealTimeSection process_call;
    kivo_test::AllocationCounter counter;
    KIVO_LOG(kivo::kLogInfo) << "[TDE]: delay changed to " << 12 << " (" << 12 * 10 << "ms)"
                             << " at block " << 345 << "\n";
    allocations = counter.stop();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(LevelOf(g_lines, "[TDE]"), -1);  // not yet: the audio thread never calls the host
  kivolog::drainRealTimeLines();
  const std::string long_message(3 * kivo::LogMessage::kInlineBytes, 'x');
  KIVO_LOG(kivo::kLogWarning) << long_message << " end\n";
  const std::vector<HostLine> lines = log.Take();
  EXPECT_EQ(LevelOf(lines, "[TDE]: delay changed to 12 (120ms) at block 345"),
            static_cast<int>(kivolog::Level::Info));
  EXPECT_EQ(LevelOf(lines, long_message + " end"), static_cast<int>(kivolog::Level::Warning));
  EXPECT_EQ(log.stderr_text(), "");
}

TEST(EngineHostQuery, EngineWithoutModelsListsNoTaskTypes) {
  KIVOEngine engine = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(KIVOEngineCreate("", &engine, "all"), 311);
  QueryObject q{};
  ASSERT_EQ(KIVOEngineQuery(engine, "task_type", KIVO_QUERY_STRING, &q), 0);
  EXPECT_STREQ(q.string_value, "");
  KIVOReleaseQueryObj(&q);
  KIVOEngineFree(engine);
  const std::string container = VadContainer("v");
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&engine, container.data(), container.size(), nullptr, 4), 0);
  ASSERT_EQ(KIVOEngineDeleteModel(engine, "v"), 0);
  ASSERT_EQ(KIVOEngineQuery(engine, "task_type", KIVO_QUERY_STRING, &q), 0);
  EXPECT_STREQ(q.string_value, "");
  KIVOReleaseQueryObj(&q);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, Not(HasSubstr("does not exist")));
  EXPECT_THAT(log, Not(HasSubstr("there is already a node")));
  KIVOEngineFree(engine);
}

// Resource and container paths that name no regular file are refused before
// anything is read: a folder's "length" would ask for 2^63 bytes, a pipe
// would wait for a writer.
TEST(EngineHostPaths, PathsThatAreNoRegularFileAreRefused) {
  const auto dir = kivo_test::ScratchDir();
  const std::string pipe = (dir / "pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {dir.string(), std::string("/dev/zero"), pipe}) {
    SCOPED_TRACE(path);
    HostLog log;
    KIVOEngine engine = nullptr;
    EXPECT_EQ(KIVOEngineCreate(path.c_str(), &engine, "all"), 312);
    EXPECT_EQ(KIVOEngineAddModel(engine, path.c_str(), nullptr, 0), 210);
    KIVOEngine unwritten = nullptr;
    EXPECT_EQ(KIVOEngineCreateFromFile(&unwritten, path.c_str(), nullptr, 4), 210);
    EXPECT_EQ(unwritten, nullptr);
    const std::vector<HostLine> lines = log.Take();
    KIVOEngineFree(engine);
    EXPECT_NE(LevelOf(lines, "Load resource xml " + path + " error: not a regular file."), -1);
    EXPECT_NE(LevelOf(lines, "open " + path + " failed in getFileString: not a regular file."),
              -1);
  }
}

}  // namespace
