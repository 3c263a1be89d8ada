// The engine over containers sealed in the test: resource XML filtering and
// its errors, model creation by registry name with relied models,
// submodels and context, adding and deleting, the "task_type" parameter.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/engine/model_registry.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

using kivo_test::LogCapture;
using kivo_test::ModelXml;

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the engine opens the file. Binary mode keeps container bytes from being changed by
// line-end translation. An existing file is truncated, which lets a test rewrite the same path for
// each case.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Index of the first body that starts with `line` at or after `from`, or -1.
int FindLine(const std::vector<std::string>& bodies, const std::string& line, size_t from = 0) {
  // An empty `line` would match the first body looked at, because comparing zero characters gives
  // equality. Callers with no expected line therefore have to skip the search.
  for (size_t i = from; i < bodies.size(); ++i) {
    if (bodies[i].compare(0, line.size(), line) == 0) return static_cast<int>(i);
  }
  return -1;
}

// Seals a VadModel container whose XML carries `task_type`. `extra` is placed in that XML as
// further elements, for example a relied_models list.
std::string VadContainer(const std::string& task_type, const std::string& extra = "") {
  return kivo_test::BuildModelContainer(ModelXml("VadModel", "none", task_type, "", extra), "",
                                        "");
}

// Reads the kept task types back as one string joined with line feeds, such as "a\nb". The names
// come out sorted, not in the order of a filter, and the default makes an engine without models
// read as "".
std::string TaskTypes(const Engine& engine) {
  // Absent before the first model is kept.
  return engine.GetParamParser()->GetString("task_type", "");
}

// A model that records whether its Init ran and answers a chosen status.
class RecordingModel : public BasicModel {
 public:
  // The base Init runs first and its failure wins over `answer`, so a chosen status shows only
  // when the pack itself was accepted. The count goes up before that, so failed attempts are
  // counted too.
  int Init(const SubmodelPack& pack) override {
    ++inits;
    const int status = BasicModel::Init(pack);
    return status != 0 ? status : answer;
  }
  int inits = 0;
  int answer = 0;
};

// Gives each test a folder with three loadable containers and the means to write a resource XML
// beside them. Model paths in the XML are bare file names, so they resolve only if the engine
// joins them to the folder of the XML.
class EngineResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The closing slash matters: file names are appended directly, and the tests compare
    // resource_dir() with this exact string.
    dir_ = kivo_test::ScratchDir().string() + "/";
    // Each container carries its own file stem as task type, so a.model holds "a".
    for (const char* task : {"a", "b", "c"}) WriteFile(dir_ + task + ".model", VadContainer(task));
  }
  // Every call overwrites the same resource.xml, so an engine has to be created from it before the
  // next call changes the list.
  std::string Resource(const std::string& models) {
    const std::string path = dir_ + "resource.xml";
    WriteFile(path, "<service><models>" + models + "</models></service>");
    return path;
  }
  static std::string Node(const std::string& task, const std::string& file) {
    return "<model task_type=\"" + task + "\"><model_path>" + file +
           "</model_path><decoder_type>none</decoder_type></model>";
  }
  std::string dir_;
};

TEST_F(EngineResourceTest, FilterTable) {
  const std::string three = Node("a", "a.model") + Node("b", "b.model") + Node("c", "c.model");
  struct Case {
    std::string filter;
    int status;
    std::string loaded;  // the "task_type" parameter afterwards
  };
  // All rows use the same three-model XML. In "a,,b" the empty entry between the commas matches no
  // model and gives 310, yet b is still loaded after it, so one unknown entry does not end the
  // work. "All" fails because the word for everything is matched with its case.
  const std::vector<Case> cases = {
      {"all", 0, "a\nb\nc"},
      {"c,a", 0, "a\nc"},
      {"a,", 0, "a"},         // a trailing comma adds nothing
      {"", 0, ""},            // an empty filter loads nothing
      {"a,,b", 310, "a\nb"},  // two commas: an empty task type nobody has
      {"a, b", 310, "a"},     // " b" is looked for with its blank
      {"a,z", 310, "a"},
      {"All", 310, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // A new engine for each row keeps models of an earlier filter out of the list being checked.
    Engine engine;
    EXPECT_EQ(engine.CreateFromResource(Resource(three), c.filter), c.status);
    EXPECT_EQ(TaskTypes(engine), c.loaded);
    // The folder is recorded even when the filter loads nothing or ends in 310.
    EXPECT_EQ(engine.resource_dir(), dir_);
  }
}

// A resource XML named by its bare file name lists models beside it in the
// current folder.
TEST_F(EngineResourceTest, BareFileNameIsInTheCurrentFolder) {
  Resource(Node("a", "a.model") + Node("b", "b.model"));
  const std::filesystem::path before = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back right after the call and
  // before any check.
  std::filesystem::current_path(dir_);
  Engine engine;
  LogCapture log;
  const int status = engine.CreateFromResource("resource.xml", "all");
  std::filesystem::current_path(before);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(TaskTypes(engine), "a\nb");
  // A bare name has no folder part. The empty prefix leaves "a.model" as it is, which then
  // resolves against the current folder.
  EXPECT_EQ(engine.resource_dir(), "");
  // Besides succeeding, the load must not log a warning about the missing folder part.
  for (const auto& r : log.Take()) EXPECT_NE(r.level, "WARNING") << r.body;
}

TEST_F(EngineResourceTest, StructureErrorsAnswer312WithTheirLines) {
  struct Case {
    const char* what;
    std::string xml;
    std::string line;
    std::string loaded;
  };
  // The last row puts a foreign element between two good models. Model a is loaded before the loop
  // reaches it and stays, b comes after it and is never loaded, and the answer is still 312.
  const std::vector<Case> cases = {
      {"not xml", "<service", "Load resource xml ", ""},
      {"no service", "<other/>", "Resource xml error: node 'service' doesn't exists.", ""},
      {"no models", "<service/>", "Resource xml error: node 'service/models' doesn't exists.", ""},
      {"another element stops the loop",
       "<service><models>" + Node("a", "a.model") + "<item/>" + Node("b", "b.model") +
           "</models></service>",
       "Unknown model_node name << item.\n", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ + "bad.xml";
    WriteFile(path, c.xml);
    Engine engine;
    LogCapture capture;
    EXPECT_EQ(engine.CreateFromResource(path, "all"), 312);
    // The search is by prefix, so a row may give only the fixed start of a line, as "Load resource
    // xml " does.
    EXPECT_GE(FindLine(capture.Bodies(), c.line), 0);
    EXPECT_EQ(TaskTypes(engine), c.loaded);
  }
  Engine engine;
  LogCapture capture;
  // An empty path has a status of its own, 311, and must log exactly this one line.
  EXPECT_EQ(engine.CreateFromResource("", "all"), 311);
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Construct engine without resource.\n"});
}

// A model that does not load is reported (the first failure's status),
// and the models that did load stay.
TEST_F(EngineResourceTest, AFailingModelIsReportedAndTheOthersStay) {
  const struct {
    const char* what;
    std::string node;
    int status;
    std::string warning;
  } cases[] = {
      {"missing file", Node("x", "missing.model"), 210, ""},
      {"no model_path", "<model task_type=\"x\"><decoder_type>none</decoder_type></model>", 312,
       "Resource xml error: node 'model_path' doesn't exists."},
      {"no decoder_type", "<model task_type=\"x\"><model_path>a.model</model_path></model>", 312,
       "Resource xml error: node 'decoder_type' doesn't exists."},
      {"not a container", Node("x", "resource.xml"), 314, "Can not recognize the model string.\n"},
  };
  // The bad node sits between a and b, so finding both afterwards shows that loading went on past
  // the failure. The "not a container" row names resource.xml itself as the model: the file exists
  // and can be read, but its text is no container.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine;
    LogCapture capture;
    EXPECT_EQ(engine.CreateFromResource(
                  Resource(Node("a", "a.model") + c.node + Node("b", "b.model")), "all"),
              c.status);
    const std::vector<std::string> bodies = capture.Bodies();
    EXPECT_EQ(TaskTypes(engine), "a\nb");
    // The missing-file row expects no particular cause and takes index 0 as its starting point.
    const int cause = c.warning.empty() ? 0 : FindLine(bodies, c.warning);
    ASSERT_GE(cause, 0);
    // The summary line has to come after its cause. The strict comparison also rejects -1, the
    // answer when the line is absent, and for the missing file it asks for at least one line
    // before the summary.
    EXPECT_GT(FindLine(bodies, "Constructing model x FAILED.\n", static_cast<size_t>(cause)), cause);
  }
  // A model whose Init fails is kept, and its status answered.
  kivo_test::ScopedModelCreator hook("Failing", [] {
    auto model = std::make_shared<RecordingModel>();
    // The engine has to pass this status on unchanged, so the same 617 is expected from
    // CreateFromResource below.
    model->answer = 617;
    return model;
  });
  WriteFile(dir_ + "f.model", kivo_test::BuildModelContainer(ModelXml("Failing", "none"), "", ""));
  Engine engine;
  // The filter "f" leaves a out although the XML lists it, so the status and the kept task type
  // both belong to the failing model.
  EXPECT_EQ(engine.CreateFromResource(Resource(Node("f", "f.model") + Node("a", "a.model")), "f"),
            617);
  EXPECT_EQ(TaskTypes(engine), "f");
}

TEST(EngineRegistry, NamesAndTheTestHook) {
  // Names whose class is built are listed; the others are not.
  const std::vector<std::string> names = RegisteredModelNames();
  for (const char* built : {"VadModel", "KwsModel", "AecModel"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), built), names.end()) << built;
  }
#ifndef KIVO_ANDROID_TRIM
  EXPECT_NE(std::find(names.begin(), names.end(), "RetargetModel"), names.end());
#else
  EXPECT_EQ(std::find(names.begin(), names.end(), "RetargetModel"), names.end());
#endif
  Engine engine;
  EXPECT_TRUE(engine.HasModelCreator("VadModel"));
  EXPECT_TRUE(engine.HasModelCreator("KwsModel"));
  // The genre model is registered without the "s" of its class name.
  for (const char* absent : {"vadmodel", "VADMODEL", "ChineseGenresClassifyModel",
                             "NoSuchModel", "kwsmodel", ""}) {
    // Lookup wants the exact name: another case, the full class name of the genre model and the
    // empty string all find nothing.
    EXPECT_FALSE(engine.HasModelCreator(absent)) << absent;
  }
#ifndef KIVO_ANDROID_TRIM
  EXPECT_TRUE(engine.HasModelCreator("ChineseGenreClassifyModel"));
  EXPECT_TRUE(engine.HasModelCreator("MssModelTrt"));
  EXPECT_TRUE(engine.HasModelCreator("RetargetModel"));
#else
  EXPECT_FALSE(engine.HasModelCreator("MssModelTrt"));
  EXPECT_FALSE(engine.HasModelCreator("RetargetModel"));
#endif
  {
    // The hook is registered for the length of this block. An engine built inside sees
    // "TestModel", while the one built earlier does not, so an engine takes over the creators at
    // construction and later registrations don't reach it.
    kivo_test::ScopedModelCreator hook("TestModel", kivo_test::CreatorOf<RecordingModel>());
    Engine hooked;
    EXPECT_TRUE(hooked.HasModelCreator("TestModel"));
    EXPECT_FALSE(engine.HasModelCreator("TestModel"));  // built before the hook
  }
  // The hook has been destroyed by now, so a new engine no longer finds the name.
  EXPECT_FALSE(Engine().HasModelCreator("TestModel"));
}

TEST(EngineBuffer, StatusesAndTaskTypes) {
  // `task` is the task type passed by the caller, `loaded` the expected task type list and `line`
  // the start of a log line, with "" for none.
  struct Case {
    const char* what;
    std::string bytes;
    bool null;
    std::string task;
    int status;
    std::string loaded;
    std::string line;
  };
  const std::string vad = VadContainer("from_xml");
  // A task type passed by the caller wins over the one in the XML: "given" replaces "from_xml",
  // and "" falls back to it. The relied list " a  b " is split at blanks, so the line names "a"
  // without the spaces around it. Every failing row leaves the engine without a model.
  const std::vector<Case> cases = {
      {"null buffer", "", true, "", 460, "", "Invalid model buffer\n"},
      {"garbage", "garbage", false, "", 314, "", "Can not recognize the model string.\n"},
      {"task type given", vad, false, "given", 0, "given", ""},
      {"task type from the xml", vad, false, "", 0, "from_xml", ""},
      {"unknown key",
       kivo_test::BuildModelContainer(ModelXml("NoSuchModel", "none", "t"), "", ""),
       false, "", 315, "", "No model creator for \"NoSuchModel\"\n"},
      {"no key", kivo_test::BuildModelContainer("<model><model_param/></model>", "", ""), false,
       "t", 315, "", "No model creator for \"\"\n"},
      {"model xml that does not parse", kivo_test::BuildModelContainer("<model", "", ""), false,
       "t", 312, "", "Load resource xml error: "},
      {"relied model missing", VadContainer("t", "<relied_models> a  b </relied_models>"), false,
       "", 450, "", "Failed to find relied model : a\n"},
      // A network description without its weights cannot build: refused at
      // load, not loaded to fail at every run.
      {"network description without weights",
       kivo_test::SealModelContainer(kivo_test::BuildModelPack(
           {{"model",
             {{"xml", ModelXml("VadModel", "ferrolin", "t")},
              {"config", "1 1 0\ndata 1 1 1 4 4 0\nInnerProduct fc 2 1 0 4 0 4 0 4 0 data fc\n"}}}})),
       false, "", 531, "",
       "Model \"t\": its sub-pack \"model\" holds a network description (\"config\") but no "
       "weights (\"model\"), so its network cannot be built.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine;
    LogCapture capture;
    EXPECT_EQ(engine.CreateFromBuffer(c.null ? nullptr : c.bytes.data(), c.bytes.size(), c.task, 4),
              c.status);
    std::vector<std::string> bodies;
    size_t errors = 0;
    // The records are taken once and split here, because both the bodies and the levels are
    // needed.
    for (const kivo_test::LogRecord& r : capture.Take()) {
      bodies.push_back(r.body);
      errors += r.level == "ERROR" ? 1 : 0;
    }
    EXPECT_EQ(TaskTypes(engine), c.loaded);
    if (!c.line.empty()) {
      EXPECT_GE(FindLine(bodies, c.line), 0);
    }
    // The refused network must be reported by a single error, not by a chain of follow-up errors.
    if (c.status == 531) {
      EXPECT_EQ(errors, 1u);
    }
  }
}

TEST(EngineBuffer, ReliedModelsSubmodelsAndContextReachTheModel) {
  // This second owner lets the test inspect the very object the engine created. The creator
  // captures it by reference, so it is declared before the hook and outlives it.
  std::shared_ptr<RecordingModel> made;
  kivo_test::ScopedModelCreator hook("Recording", [&made] {
    made = std::make_shared<RecordingModel>();
    return made;
  });
  Engine engine;
  // Relied models are looked up while the relying model is created, so a and b must be kept first;
  // otherwise creation answers 450.
  const std::string a = VadContainer("a");
  ASSERT_EQ(engine.CreateFromBuffer(a.data(), a.size(), "", 4), 0);
  const std::string b = VadContainer("b");
  ASSERT_EQ(engine.CreateFromBuffer(b.data(), b.size(), "", 4), 0);

  // The relied names are separated by a line feed and a blank, and either has to work as a
  // separator. The submodel "enc" has a sub-pack below, while "gone" has none.
  const std::string xml = ModelXml("Recording", "none", "top", "",
                                   "<relied_models>b\n a</relied_models>"
                                   "<submodels><encoder type=\"enc\"/><x type=\"gone\"/></submodels>"
                                   "<context/>");
  const std::string submodel_xml =
      "<submodel type=\"enc\"><model_param><model_key>Enc</model_key></model_param></submodel>";
  const std::string pack = kivo_test::BuildModelPack(
      {{"model", {{"xml", xml}}},
       {"enc", {{"xml", submodel_xml}}},
       {"context", {{"xml", "<context><context_key>K</context_key></context>"}}}});
  const std::string container = kivo_test::SealModelContainer(pack);
  // Capturing starts after a and b are loaded, so the bodies come from creating "top" alone.
  LogCapture capture;
  ASSERT_EQ(engine.CreateFromBuffer(container.data(), container.size(), "", 4), 0);
  const std::vector<std::string> bodies = capture.Bodies();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->inits, 1);
  EXPECT_EQ(engine.GetModel("top"), made);
  ASSERT_EQ(made->relied_models().size(), 2u);
  EXPECT_EQ(made->relied_models().at("a"), engine.GetModel("a"));
  EXPECT_EQ(made->relied_models().at("b"), engine.GetModel("b"));
  // Nothing registers submodels: each logs 315 and the model goes without.
  EXPECT_TRUE(made->submodels().empty());
  EXPECT_TRUE(engine.submodels().empty());
  EXPECT_EQ(std::count(bodies.begin(), bodies.end(), "No model creator for \"Enc\"\n"), 1);
  // The context sub-pack as a pack of its own.
  ASSERT_FALSE(made->context_data().empty());
  // The context bytes are opened as a pack again, and the XML must come back exactly as it was put
  // in.
  const SubmodelPack context(made->context_data(), 0);
  EXPECT_EQ(context.GetFile("xml"), "<context><context_key>K</context_key></context>");
  EXPECT_EQ(TaskTypes(engine), "a\nb\ntop");
}

TEST(EngineAlter, AddDeleteGetAndTheTaskTypeList) {
  const std::string dir = kivo_test::ScratchDir().string();
  WriteFile(dir + "/one.model", VadContainer("one"));
  Engine engine;
  // With an empty task type the container's own one, "one", is used. The next request loads the
  // same file under "zeta", so one file can serve several entries.
  ModelRequest add{"add", "", dir + "/one.model", nullptr};
  ASSERT_EQ(engine.AlterModel(&add), 0);
  ModelRequest add_named{"add", "zeta", dir + "/one.model", nullptr};
  ASSERT_EQ(engine.AlterModel(&add_named), 0);
  EXPECT_EQ(TaskTypes(engine), "one\nzeta");

  // A "get" puts its result in the request's `model` field; the status alone does not tell whether
  // a model was found.
  ModelRequest get{"get", "one", "", nullptr};
  ASSERT_EQ(engine.AlterModel(&get), 0);
  const std::shared_ptr<BasicModel> held = get.model;
  ASSERT_NE(held, nullptr);
  // Adding under a kept task type replaces the model; a holder keeps the old one.
  ModelRequest again{"add", "one", dir + "/one.model", nullptr};
  ASSERT_EQ(engine.AlterModel(&again), 0);
  // `held` still owns the old model, so the new one cannot have been given the same address and
  // the comparison is meaningful.
  EXPECT_NE(engine.GetModel("one"), held);
  EXPECT_NE(held->param_parser(), nullptr);

  {
    LogCapture capture;
    ModelRequest missing{"add", "", dir + "/nothing.model", nullptr};
    EXPECT_EQ(engine.AlterModel(&missing), 210);
    EXPECT_GE(FindLine(capture.Bodies(), "Failed to load model file\n"), 0);
  }
  {
    LogCapture capture;
    ModelRequest none{"delete", "absent", "", nullptr};
    // Deleting an absent task type counts as success and leaves one log line.
    EXPECT_EQ(engine.AlterModel(&none), 0);
    EXPECT_EQ(capture.Bodies(),
              std::vector<std::string>{"Specified task type absent not found\n"});
  }
  ModelRequest del{"delete", "one", "", nullptr};
  ASSERT_EQ(engine.AlterModel(&del), 0);
  EXPECT_EQ(TaskTypes(engine), "zeta");
  {
    LogCapture capture;
    ModelRequest gone{"get", "one", "", nullptr};
    // A lookup that finds nothing also answers 0, so callers have to test `model` for null.
    EXPECT_EQ(engine.AlterModel(&gone), 0);
    EXPECT_EQ(gone.model, nullptr);
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Failed to find model: one\n"});
  }
  ModelRequest other{"rename", "zeta", "", nullptr};
  // An operation other than the ones used above is refused with 313.
  EXPECT_EQ(engine.AlterModel(&other), 313);
  ModelRequest last{"delete", "zeta", "", nullptr};
  ASSERT_EQ(engine.AlterModel(&last), 0);
  EXPECT_EQ(TaskTypes(engine), "");
}

// Adds, deletes and lookups of one engine from several threads exclude one
// another; a looked-up model stays usable after it is deleted.
TEST(EngineThreads, AlterModelFromSeveralThreads) {
  const std::string dir = kivo_test::ScratchDir().string();
  WriteFile(dir + "/m.model", VadContainer("m"));
  Engine engine;
  std::vector<std::thread> threads;
  // Each thread works on a task type of its own, so its lookup must succeed whatever the others
  // do. What they share is the engine's model map and the task type list.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&engine, &dir, t] {
      const std::string task = "task" + std::to_string(t);
      for (int i = 0; i < 20; ++i) {
        ModelRequest add{"add", task, dir + "/m.model", nullptr};
        EXPECT_EQ(engine.AlterModel(&add), 0);
        ModelRequest get{"get", task, "", nullptr};
        EXPECT_EQ(engine.AlterModel(&get), 0);
        ModelRequest del{"delete", task, "", nullptr};
        EXPECT_EQ(engine.AlterModel(&del), 0);
        // A failed ASSERT returns from the lambda, which ends this thread's rounds and leaves the
        // other threads running.
        ASSERT_NE(get.model, nullptr);
        // The entry was deleted just before, so the request's pointer is what keeps the model
        // alive for this run.
        EXPECT_EQ(get.model->Forward({}, nullptr, nullptr), 0);
      }
    });
  }
  // Model-creator registrations may meet engine construction.
  threads.emplace_back([] {
    // Each round registers a creator, builds an engine while it is present and removes it again.
    for (int i = 0; i < 20; ++i) {
      kivo_test::ScopedModelCreator hook("Racing", kivo_test::CreatorOf<BasicModel>());
      Engine other;
    }
  });
  // The threads use `engine` and `dir` by reference, so they are joined before either goes out of
  // scope. Every add was paired with a delete, so the list must end empty.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(TaskTypes(engine), "");
}

}  // namespace
}  // namespace kivo
