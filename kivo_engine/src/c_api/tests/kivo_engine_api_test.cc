// The engine functions of the C interface on containers sealed in the test:
// the status table, queries, handles written or not, a test model whose
// network runs through the engine's decoder, and exceptions kept inside.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common_util/testing/scratch_dir.h"
#include "kivo_engine/src/c_api/engine_handles.h"
#include "kivo_engine/src/decoder/ferrolin_decoder.h"
#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace {

using kivo_test::LogCapture;
using kivo_test::ModelXml;

// Drives the engine through its C functions and compares statuses, handle locations and log lines
// with fixed expectations. Containers are built in memory and either passed as a buffer or written
// to a scratch folder, where a resource XML can name them by relative path. A LogCapture stands
// around the calls under test, so its scope decides which lines a test sees. Tests that need a
// network or a failing model register a class under a registry name before they load the container
// that names it. Executors are freed before their engine, except where the refused order is itself
// the point.
void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file, so a load right after the return reads all the bytes. Binary mode keeps the sealed bytes
  // from being translated.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The description and weights are empty and the decoder type is "none", so the model needs no
// network. `extra` goes into the model XML as written, for example a relied_models element. The
// engine lists the model under `task_type` when the loading call gives no name of its own.
std::string Vad(const std::string& task_type, const std::string& extra = "") {
  return kivo_test::BuildModelContainer(ModelXml("VadModel", "none", task_type, "", extra), "", "");
}

// A marker that is only compared, never used as an engine. It tells a handle location that was
// left alone from one that was written, which a null start value could not do for a call that
// writes null.
KIVOEngine kUnset = reinterpret_cast<KIVOEngine>(0x5a5a);

// Failed creations fall into two kinds. An empty resource path (311) and a null buffer (460) still
// write an engine, which the caller has to free; a container file that does not exist (210) leaves
// the location as it was.
TEST(EngineCApi, CreateAndFreeStatuses) {
  KIVOEngine h = kUnset;
  EXPECT_EQ(KIVOEngineCreate("", &h, "all"), 311);
  // Fatal on purpose: the lines below pass h on as an engine, and the marker value must never get
  // there.
  ASSERT_NE(h, kUnset);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KIVOEngineFree(h), 0);
  EXPECT_EQ(KIVOEngineFree(nullptr), 0);

  // h still holds the value of the engine just freed. Without the reset, the comparison below
  // would say nothing about whether this call wrote to it.
  h = kUnset;
  EXPECT_EQ(KIVOEngineCreateFromFile(&h, "no/such", nullptr, 4), 210);
  EXPECT_EQ(h, kUnset);

  h = kUnset;
  EXPECT_EQ(KIVOEngineCreateFromBuffer(&h, nullptr, 0, nullptr, 4), 460);
  ASSERT_NE(h, kUnset);
  // An engine whose creation failed still takes models and queries.
  const std::string dir = kivo_test::ScratchDir().string();
  WriteFile(dir + "/v.model", Vad("v"));
  // With a null name and length 0 the model is filed under the task type in its own container, so
  // the query below lists "v".
  EXPECT_EQ(KIVOEngineAddModel(h, (dir + "/v.model").c_str(), nullptr, 0), 0);
  QueryObject q{};
  ASSERT_EQ(KIVOEngineQuery(h, "task_type", KIVO_QUERY_STRING, &q), 0);
  EXPECT_STREQ(q.string_value, "v");
  KIVOReleaseQueryObj(&q);
  EXPECT_EQ(KIVOEngineFree(h), 0);

  LogCapture capture;
  // The answer to a null engine depends on the function: adding and deleting give 310, the query
  // gives 110.
  EXPECT_EQ(KIVOEngineAddModel(nullptr, "x", "t", 1), 310);
  EXPECT_EQ(KIVOEngineDeleteModel(nullptr, "t"), 310);
  EXPECT_EQ(KIVOEngineQuery(nullptr, "task_type", 8, &q), 110);
  // This engine only has to exist, so the status of its creation is not looked at. With a live
  // handle, the 110 below can come only from the null result object.
  KIVOEngine e = nullptr;
  KIVOEngineCreateFromBuffer(&e, nullptr, 0, nullptr, 4);
  // Taken before the second capture is made, so that the lines of the null-handle calls and of the
  // failed creation stay out of the exact comparison below.
  capture.Take();
  LogCapture second;
  EXPECT_EQ(KIVOEngineQuery(e, "task_type", 8, nullptr), 110);
  EXPECT_EQ(second.Bodies(), (std::vector<std::string>{"Invalid handle or query obj\n"}));
  KIVOEngineFree(e);
}

// Each row breaks a different step of loading. The "model xml" row seals malformed XML in a
// container that opens, which is why it answers 312 and not the 314 of bytes that are no container
// at all.
TEST(EngineCApi, LoadingStatusesFromContainersMadeToHitEach) {
  const std::string dir = kivo_test::ScratchDir().string();
  const std::string garbage = "not a container";
  WriteFile(dir + "/bad_resource.xml", "<service><models><item/></models></service>");
  struct Case {
    const char* what;
    std::string container;  // empty: the resource above
    int status;
    // The start of an expected ERROR body, not always the whole of it: the "model xml" row ends
    // after "error: " and leaves the parser's own words unchecked.
    std::string line;
  };
  const std::vector<Case> cases = {
      {"resource xml", "", 312, "Unknown model_node name << item.\n"},
      {"model xml", kivo_test::BuildModelContainer("<model><", "", ""), 312,
       "Load resource xml error: "},
      {"not a container", garbage, 314, "Can not recognize the model string.\n"},
      {"registry name whose class is not built",
       kivo_test::BuildModelContainer(ModelXml("NoSuchModel", "none", "g"), "", ""),
       315, "No model creator for \"NoSuchModel\"\n"},
      {"the class's own name is no registry name",
       kivo_test::BuildModelContainer(ModelXml("ChineseGenresClassifyModel", "none", "g"), "", ""),
       315, "No model creator for \"ChineseGenresClassifyModel\"\n"},
      {"relied model missing", Vad("t", "<relied_models>a</relied_models>"), 450,
       "Failed to find relied model : a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KIVOEngine h = nullptr;
    LogCapture capture;
    const int status =
        c.container.empty()
            ? KIVOEngineCreate((dir + "/bad_resource.xml").c_str(), &h, "all")
            : KIVOEngineCreateFromBuffer(&h, c.container.data(), c.container.size(), nullptr, 4);
    const std::vector<kivo_test::LogRecord> records = capture.Take();
    EXPECT_EQ(status, c.status);
    bool found = false;
    for (const kivo_test::LogRecord& r : records) {
      // Other lines may be logged before or after, so one match is enough. A body shorter than the
      // expected text compares as unequal and does not throw.
      if (r.level == "ERROR" && r.body.compare(0, c.line.size(), c.line) == 0) found = true;
    }
    EXPECT_TRUE(found);
    // In all these failures the engine is still handed out, so the host has something to free even
    // when nothing was loaded.
    EXPECT_NE(h, nullptr);
    KIVOEngineFree(h);
  }
}

// The resource lists b before a while the query answers "a\nb", so the list does not follow the
// order of loading. The model paths are bare file names and are found in the resource's own
// folder.
TEST(EngineCApi, TaskTypeQueryOfTwoContainers) {
  const std::string dir = kivo_test::ScratchDir().string();
  WriteFile(dir + "/b.model", Vad("b"));
  WriteFile(dir + "/a.model", Vad("a"));
  WriteFile(dir + "/resource.xml",
            "<service><models>"
            "<model task_type=\"b\"><model_path>b.model</model_path><decoder_type>none"
            "</decoder_type></model>"
            "<model task_type=\"a\"><model_path>a.model</model_path><decoder_type>none"
            "</decoder_type></model></models></service>");
  KIVOEngine h = nullptr;
  ASSERT_EQ(KIVOEngineCreate((dir + "/resource.xml").c_str(), &h, "all"), 0);
  QueryObject q{};
  // Set beforehand so that the check after the string query can show this field was not touched.
  q.int_value = 5;
  ASSERT_EQ(KIVOEngineQuery(h, "task_type", KIVO_QUERY_STRING, &q), 0);
  EXPECT_STREQ(q.string_value, "a\nb");
  EXPECT_EQ(q.int_value, 5);  // only the asked field is written
  EXPECT_EQ(KIVOReleaseQueryObj(&q), 0);
  // Release also clears the pointer, so the same object can be released again or reused for the
  // next query.
  EXPECT_EQ(q.string_value, nullptr);
  EXPECT_EQ(KIVOReleaseQueryObj(&q), 0);
  EXPECT_EQ(KIVOReleaseQueryObj(nullptr), 0);
  {
    LogCapture capture;
    // A known key asked for with an unsupported type answers 231, while an unknown key answers -1
    // even with a supported type.
    EXPECT_EQ(KIVOEngineQuery(h, "task_type", 2, &q), 231);
    EXPECT_EQ(KIVOEngineQuery(h, "no_such_key", KIVO_QUERY_STRING, &q), -1);
    EXPECT_EQ(capture.Bodies(),
              (std::vector<std::string>{"Unsupported data type 2\n",
                                        "Queried param key no_such_key does not exist\n"}));
  }
  // Add under a task type given by length (not zero-terminated), delete.
  const char task[] = {'c', 'x', 'y'};
  // The name given here wins over the container's own "a", and only the first of the three
  // characters counts. The model is therefore listed as "c"; reading past the length would show as
  // "cxy".
  EXPECT_EQ(KIVOEngineAddModel(h, (dir + "/a.model").c_str(), task, 1), 0);
  EXPECT_EQ(KIVOEngineDeleteModel(h, "b"), 0);
  // Deleting a task type that was never loaded counts as success, so a host need not check first.
  EXPECT_EQ(KIVOEngineDeleteModel(h, "never"), 0);
  ASSERT_EQ(KIVOEngineQuery(h, "task_type", KIVO_QUERY_STRING, &q), 0);
  EXPECT_STREQ(q.string_value, "a\nc");
  KIVOReleaseQueryObj(&q);
  EXPECT_EQ(KIVOEngineAddModel(h, (dir + "/none.model").c_str(), nullptr, 0), 210);
  {
    // A negative length loads nothing, under no task type.
    LogCapture capture;
    // The container's own type is "b", deleted above. The unchanged list "a\nc" shows that the
    // model was not filed under that name as a fallback either.
    EXPECT_EQ(KIVOEngineAddModel(h, (dir + "/b.model").c_str(), task, -1), 310);
    EXPECT_EQ(capture.Take().size(), 1u);
    ASSERT_EQ(KIVOEngineQuery(h, "task_type", KIVO_QUERY_STRING, &q), 0);
    EXPECT_STREQ(q.string_value, "a\nc");
    KIVOReleaseQueryObj(&q);
  }
  KIVOEngineFree(h);

  // A filter naming a task type the resource lacks.
  h = nullptr;
  // The filter is a comma-separated list. "a" is in the resource, but one unknown entry is enough
  // to make the whole creation answer 310.
  EXPECT_EQ(KIVOEngineCreate((dir + "/resource.xml").c_str(), &h, "a,zz"), 310);
  KIVOEngineFree(h);
}

TEST(EngineCApi, ExecutorFunctionsRefuseNullHandlesAndStreamExecutorsBindAtStart) {
  KIVOEngine h = nullptr;
  const std::string vad = Vad("vad_model_stream_mobile");
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&h, vad.data(), vad.size(), nullptr, 4), 0);
  // A marker again: a refused creation must leave it as it is, which is checked once both refusals
  // are through.
  KIVOExecutor executor = reinterpret_cast<KIVOExecutor>(0x77);
  {
    // A stream executor is made whether or not the engine holds the model
    // yet; its Start looks it up.
    KIVOExecutor stream = nullptr;
    EXPECT_EQ(KIVOExecutorCreate(h, &stream, "vad_model_stream_mobile"), 0);
    EXPECT_NE(stream, nullptr);
    KIVOExecutorFree(stream);
    stream = nullptr;
    LogCapture capture;
    EXPECT_EQ(KIVOExecutorCreate(h, &stream, "other_stream"), 0);
    EXPECT_NE(stream, nullptr);
    KIVOExecutorFree(stream);
  }
  {
    // A task type no model has: 461, the handle location untouched.
    LogCapture capture;
    // "vad_model" is the beginning of the loaded "vad_model_stream_mobile", so the refusal also
    // shows that a lookup needs the whole name. The last expected line comes from the half-made
    // executor being deleted before the call returns.
    EXPECT_EQ(KIVOExecutorCreate(h, &executor, "vad_model"), 461);
    EXPECT_EQ(capture.Bodies(),
              (std::vector<std::string>{"Failed to find model: vad_model\n",
                                        "Failed to get model handle from engine\n",
                                        "delete base executor\n"}));
    EXPECT_EQ(KIVOExecutorCreate(nullptr, &executor, "vad_model"), 461);
  }
  EXPECT_EQ(executor, reinterpret_cast<KIVOExecutor>(0x77));

  float data[4] = {};
  int32_t n = 0, dims[8] = {};
  char version[8];
  struct Call {
    const char* name;
    // A plain function pointer, which only lambdas without captures convert to. That is why the
    // buffers are passed in as arguments. They are all valid, so the 110 can be due to nothing but
    // the null handle.
    int32_t (*call)(float*, int32_t*, int32_t*, char*);
  };
  const Call calls[] = {
      {"SetInput", [](float* d, int32_t*, int32_t*,
                      char*) { return KIVOExecutorSetInput(nullptr, d, 4, 0, 0); }},
      {"SetInputEnd",
       [](float*, int32_t*, int32_t*, char*) { return KIVOExecutorSetInputEnd(nullptr); }},
      {"Start", [](float*, int32_t*, int32_t*, char*) { return KIVOExecutorStart(nullptr); }},
      {"Forward", [](float*, int32_t*, int32_t*, char*) { return KIVOExecutorForward(nullptr); }},
      {"GetOutputNum",
       [](float*, int32_t* c, int32_t*, char*) { return KIVOGetOutputNum(nullptr, c); }},
      {"GetOutputShape",
       [](float*, int32_t* c, int32_t* d, char*) { return KIVOGetOutputShape(nullptr, 0, d, c); }},
      {"GetOutputDataType",
       [](float*, int32_t* c, int32_t*, char*) { return KIVOGetOutputDataType(nullptr, c, 0); }},
      {"GetOutput",
       [](float* d, int32_t*, int32_t*, char*) { return KIVOGetOutput(nullptr, 0, d, 4); }},
      {"GetModelVersion", [](float*, int32_t* c, int32_t*,
                             char* v) { return KIVOExecutorGetModelVersion(nullptr, v, c); }},
      {"SetParams",
       [](float*, int32_t*, int32_t*, char*) { return KIVOExecutorSetParams(nullptr, "{}"); }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    EXPECT_EQ(c.call(data, &n, dims, version), 110);
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"NULL Executor handle.\n"});
  }
  QueryObject q{};
  EXPECT_EQ(KIVOExecutorQuery(nullptr, "model_key", 8, &q), 110);
  // Freeing null is the exception among the executor functions: it succeeds, as it does for
  // engines.
  EXPECT_EQ(KIVOExecutorFree(nullptr), 0);
  KIVOEngineFree(h);
}

// A model whose Forward feeds its one input to the network as "data" and
// hands back the last layer's output.
class TestNetworkModel : public kivo::BasicModel {
 public:
  int Forward(const std::vector<kivo::Tensor>& inputs, std::vector<kivo::Tensor>* outputs,
              kivo::BaseContext*) override {
    // Refuses with a status before the decoder or the first input is touched.
    if (decoder_ == nullptr || inputs.empty()) return 461;
    std::vector<std::vector<float>> results;
    // The input goes in flat, as one dimension of its element count. The layer to read comes from
    // the model's output_name parameter, "fc2" in the containers built here.
    const int status = decoder_->Forward(
        {kivo::NamedTensor("data", {inputs[0].ElementCount()}, inputs[0].Data(), 0)},
        {params_->GetString("output_name", "")}, &results);
    if (status != 0) return status;
    // The caller may pass the same vector again, as the test below does, and must still find
    // exactly one output.
    outputs->clear();
    outputs->emplace_back(kivo::TensorDims::FromVector({static_cast<int64_t>(results[0].size())}),
                          0, results[0].data());
    return 0;
  }
};

TEST(EngineCApi, ATestModelRunsItsNetworkAsTheNaiveLoopDoes) {
  // The creator has to be registered before the container is loaded, because the name is looked up
  // then; an unregistered name answers 315.
  kivo_test::ScopedModelCreator hook("TestNetworkModel", kivo_test::CreatorOf<TestNetworkModel>());
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({40, 64, 8}, 99);
  const std::string container = kivo_test::BuildModelContainer(
      ModelXml("TestNetworkModel", "ferrolin", "dense_model", "<output_name>fc2</output_name>"),
      net.description, net.weights);
  KIVOEngine h = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&h, container.data(), container.size(), nullptr, 4), 0);
  // This share keeps the model, and the decoder in it, alive past KIVOEngineFree, which the last
  // call of the test depends on.
  const std::shared_ptr<kivo::BasicModel> model =
      kivo::EngineOfHandle(h)->GetModel("dense_model");
  ASSERT_NE(model, nullptr);
  auto* decoder = dynamic_cast<kivo::FerrolinDecoder*>(model->decoder().get());
  ASSERT_NE(decoder, nullptr);

  const std::vector<float> x = kivo_test::RandomFloats(40, 3, 1.5f);
  const std::vector<double> want = net.Reference(x);
  std::vector<std::vector<float>> direct;
  // The decoder gets the input as {1, 40}, the model passes it as {40}; both have to give the same
  // 8 values.
  ASSERT_EQ(decoder->Forward({kivo::NamedTensor("data", {1, 40}, x.data(), 0)}, {"fc2"}, &direct),
            0);
  std::vector<kivo::Tensor> outputs;
  ASSERT_EQ(model->Forward({kivo::Tensor(kivo::TensorDims::FromVector({40}), 0, x.data())},
                           &outputs, nullptr),
            0);
  ASSERT_EQ(direct.size(), 1u);
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_EQ(outputs[0].ElementCount(), 8);
  const float* through_model = static_cast<const float*>(outputs[0].Data());
  for (size_t i = 0; i < want.size(); ++i) {
    // Relative for large values and absolute for small ones: 20.0 may be off by 2e-4, while 0.3
    // may be off by 1e-5.
    const double tolerance = 1e-5 * std::max(1.0, std::fabs(want[i]));
    EXPECT_NEAR(direct[0][i], want[i], tolerance) << i;
    EXPECT_NEAR(through_model[i], want[i], tolerance) << i;
  }
  KIVOEngineFree(h);
  // The model outlives the engine in the hands of whoever holds it.
  EXPECT_EQ(model->Forward({kivo::Tensor(kivo::TensorDims::FromVector({40}), 0, x.data())},
                           &outputs, nullptr),
            0);
}

// A host that frees twice, or frees the engine first, gets an answer and
// nothing is touched: the second free of either handle answers 110, and the
// engine's free answers 111 while an executor of it lives, which then keeps
// running its model as before.
TEST(EngineCApi, FreeingTwiceOrOutOfOrderIsAnsweredAndTouchesNothing) {
  kivo_test::ScopedModelCreator hook("TestNetworkModel", kivo_test::CreatorOf<TestNetworkModel>());
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({40, 64, 8}, 7);
  const std::string container = kivo_test::BuildModelContainer(
      ModelXml("TestNetworkModel", "ferrolin", "dense_model", "<output_name>fc2</output_name>"),
      net.description, net.weights);
  const std::vector<float> x = kivo_test::RandomFloats(40, 5, 1.0f);
  const std::vector<double> want = net.Reference(x);
  // Expects a started executor, since Start makes the input slot that index 0 refers to. The
  // checks are non-fatal, so the frees after a wrong value still run.
  const auto run = [&](KIVOExecutor executor) {
    std::vector<float> y(8, 0.0f);
    EXPECT_EQ(KIVOExecutorSetInput(executor, x.data(), 40, 0, 0), 0);
    EXPECT_EQ(KIVOExecutorForward(executor), 0);
    EXPECT_EQ(KIVOGetOutput(executor, 0, y.data(), 8), 0);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(y[i], want[i], 1e-4) << i;
  };

  // Twice the engine.
  KIVOEngine e = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&e, container.data(), container.size(), nullptr, 4), 0);
  EXPECT_EQ(KIVOEngineFree(e), 0);
  {
    LogCapture capture;
    // e keeps its old value after the free, so this passes a handle that is no longer live. The
    // engine recognises that and logs one line.
    EXPECT_EQ(KIVOEngineFree(e), 110);
    EXPECT_EQ(capture.Take().size(), 1u);
    // An executor is not bound to an engine that is gone.
    KIVOExecutor x_gone = nullptr;
    EXPECT_EQ(KIVOExecutorCreate(e, &x_gone, "dense_model"), 110);
    EXPECT_EQ(x_gone, nullptr);
  }

  // Twice the executor, and the engine freed before it.
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&e, container.data(), container.size(), nullptr, 4), 0);
  KIVOExecutor a = nullptr;
  KIVOExecutor b = nullptr;
  ASSERT_EQ(KIVOExecutorCreate(e, &a, "dense_model"), 0);
  // The engine holds no "dense_model_stream" and b is never started, yet b counts as a living
  // executor and holds back the engine's free just as a does.
  ASSERT_EQ(KIVOExecutorCreate(e, &b, "dense_model_stream"), 0);
  ASSERT_EQ(KIVOExecutorStart(a), 0);
  {
    LogCapture capture;
    EXPECT_EQ(KIVOEngineFree(e), 111);
    EXPECT_EQ(capture.Take().size(), 1u);
  }
  // Run after the refused free, to show that the engine's model and its network are still intact.
  run(a);
  EXPECT_EQ(KIVOExecutorFree(a), 0);
  {
    LogCapture capture;
    EXPECT_EQ(KIVOExecutorFree(a), 110);
    EXPECT_EQ(capture.Take().size(), 1u);
    // One executor still lives.
    EXPECT_EQ(KIVOEngineFree(e), 111);
  }
  EXPECT_EQ(KIVOExecutorFree(b), 0);
  EXPECT_EQ(KIVOEngineFree(e), 0);
  {
    LogCapture capture;
    EXPECT_EQ(KIVOExecutorFree(b), 110);
    EXPECT_EQ(KIVOEngineFree(e), 110);
  }
}

// Init runs while the container naming this model is loaded, so the exception starts deep inside
// the creating call.
class ThrowingModel : public kivo::BasicModel {
 public:
  int Init(const kivo::SubmodelPack&) override { throw std::runtime_error("model refused"); }
};

TEST(EngineCApi, NoExceptionLeavesTheInterface) {
  kivo_test::ScopedModelCreator hook("Throwing", kivo_test::CreatorOf<ThrowingModel>());
  const std::string container =
      kivo_test::BuildModelContainer(ModelXml("Throwing", "none", "t"), "", "");
  KIVOEngine h = nullptr;
  LogCapture capture;
  EXPECT_EQ(KIVOEngineCreateFromBuffer(&h, container.data(), container.size(), nullptr, 4), -1);
  const std::vector<std::string> bodies = capture.Bodies();
  ASSERT_FALSE(bodies.empty());
  // The interface turns the exception into -1 and a last line made of the function's name and the
  // exception's own text. The engine handle was written all the same and has to be freed.
  EXPECT_EQ(bodies.back(), "KIVOEngineCreateFromBuffer failed: model refused\n");
  EXPECT_NE(h, nullptr);
  KIVOEngineFree(h);
}

}  // namespace
