// The executor functions of the C interface on test models: every status
// with its line, what Start reads of the model, a model the engine let go,
// and the test network end to end against its naive loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "ferrolin/core/thrustor.h"
#include "kivo_engine/src/c_api/engine_handles.h"
#include "kivo_engine/src/decoder/ferrolin_decoder.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/engine/executor.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_engine.h"

namespace {

using kivo_test::LogCapture;
using kivo_test::LogRecord;
using kivo_test::ModelXml;

// A pointer as the engine's lines write it.
std::string PointerText(const void* p) {
  // How a stream prints a pointer, null included, is left to the standard library, so the expected
  // lines are built the same way and not spelled out.
  std::ostringstream text;
  text << p;
  return text.str();
}

// Answers one output of shape {1, 5} holding 1..5, and counts its calls.
class FiveModel : public kivo::BasicModel {
 public:
  // Appends without clearing, so it relies on being handed an emptied vector. Start leaves an
  // empty tensor in the outputs, yet the count after one Forward is 1 and not 2.
  int Forward(const std::vector<kivo::Tensor>& inputs, std::vector<kivo::Tensor>* outputs,
              kivo::BaseContext* context) override {
    ++forwards;
    seen_inputs = inputs.size();
    seen_context = context;
    const float values[5] = {1, 2, 3, 4, 5};
    outputs->emplace_back(kivo::TensorDims::FromVector({1, 5}), 0, values);
    return 0;
  }
  int forwards = 0;
  size_t seen_inputs = 0;
  // Kept only to be compared with null; it is never followed after the call.
  kivo::BaseContext* seen_context = nullptr;
};

// The task type is left empty, so whoever loads this must give one. The version has 6 characters,
// and the capacity cases below are built around that length.
std::string FiveContainer() {
  return kivo_test::BuildModelContainer(
      ModelXml("FiveModel", "none", "", "<model_version>v1.2.3</model_version>"), "", "");
}

// An engine holding the five-model under each of `task_types`.
KIVOEngine FiveEngine(const std::vector<std::string>& task_types) {
  // The first name goes through the C function, which makes the engine; the others load the same
  // bytes into it through the engine object behind the handle. `task_types` must hold at least one
  // name, and the caller frees the result.
  const std::string container = FiveContainer();
  KIVOEngine h = nullptr;
  KIVOEngineCreateFromBuffer(&h, container.data(), container.size(), task_types[0].c_str(), 4);
  for (size_t i = 1; i < task_types.size(); ++i) {
    kivo::EngineOfHandle(h)->CreateFromBuffer(container.data(), container.size(),
                                                    task_types[i], 4);
  }
  return h;
}

// Keeps a share of every input it is given and notes the values it saw.
class HoldingModel : public kivo::BasicModel {
 public:
  // The assignment makes the model a second holder of the input's buffer, while `seen` takes a
  // copy of the values that later inputs cannot change. No output is written.
  int Forward(const std::vector<kivo::Tensor>& inputs, std::vector<kivo::Tensor>*,
              kivo::BaseContext*) override {
    held = inputs[0];
    seen.assign(held.FloatData(), held.FloatData() + held.ElementCount());
    return 0;
  }
  kivo::Tensor held;
  std::vector<float> seen;
};

// Reuse of the input buffer depends on two conditions, an equal shape and no other holder. The
// test breaks the second, then meets both, then changes the shape.
TEST(ExecutorCApi, AnInputOfTheSameShapeIsRefilledInPlaceUnlessTheModelHoldsIt) {
  kivo_test::ScopedModelCreator hook("HoldingModel", kivo_test::CreatorOf<HoldingModel>());
  const std::string container =
      kivo_test::BuildModelContainer(ModelXml("HoldingModel", "none"), "", "");
  KIVOEngine h = nullptr;
  ASSERT_EQ(KIVOEngineCreateFromBuffer(&h, container.data(), container.size(), "hold_model", 4), 0);
  KIVOExecutor e = nullptr;
  ASSERT_EQ(KIVOExecutorCreate(h, &e, "hold_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(e), 0);
  // A plain pointer is enough, since the executor and the engine hold the model until the frees at
  // the end. The cast is right only because the hook registered this very class.
  auto* model = static_cast<HoldingModel*>(kivo::ExecutorOfHandle(e)->model().get());
  const float first[4] = {1, 2, 3, 4}, second[4] = {5, 6, 7, 8}, third[4] = {9, 10, 11, 12};
  ASSERT_EQ(KIVOExecutorSetInput(e, first, 4, 0, 0), 0);
  ASSERT_EQ(KIVOExecutorForward(e), 0);
  // The model shares the first buffer: the next input gets one of its own.
  ASSERT_EQ(KIVOExecutorSetInput(e, second, 4, 0, 0), 0);
  // Had the second input been written in place, the model's tensor would read 5 to 8 here.
  EXPECT_EQ(std::vector<float>(model->held.FloatData(), model->held.FloatData() + 4),
            std::vector<float>(first, first + 4));
  // After this call the model shares the second buffer, so it has to let go of it before
  // allocations are counted.
  ASSERT_EQ(KIVOExecutorForward(e), 0);
  EXPECT_EQ(model->seen, std::vector<float>(second, second + 4));
  // Once nobody else holds it, the same shape is copied into the buffer the
  // executor has, without allocating.
  model->held = kivo::Tensor();
  {
    // Counts only the SetInput call: the reset of the model's tensor lies before the counter, and
    // stop() ends the counting before the comparison.
    kivo_test::AllocationCounter counter;
    ASSERT_EQ(KIVOExecutorSetInput(e, third, 4, 0, 0), 0);
    EXPECT_EQ(counter.stop(), 0u);
  }
  ASSERT_EQ(KIVOExecutorForward(e), 0);
  EXPECT_EQ(model->seen, std::vector<float>(third, third + 4));
  // Another length or type is a new tensor.
  ASSERT_EQ(KIVOExecutorSetInput(e, first, 3, 0, 0), 0);
  ASSERT_EQ(KIVOExecutorForward(e), 0);
  // Three values and not four: the length is that of the new tensor, with nothing left over from
  // the longer input before it.
  EXPECT_EQ(model->seen, std::vector<float>(first, first + 3));
  KIVOExecutorFree(e);
  KIVOEngineFree(h);
}

// Follows one executor through its life: before Start, after Start without a result, and after a
// Forward. The table then runs on an executor with exactly one input and one output, so each row
// has a single thing wrong.
TEST(ExecutorCApi, StatusesAndLinesOfABoundExecutor) {
  kivo_test::ScopedModelCreator hook("FiveModel", kivo_test::CreatorOf<FiveModel>());
  KIVOEngine h = FiveEngine({"five_model"});
  KIVOExecutor e = nullptr;
  ASSERT_EQ(KIVOExecutorCreate(h, &e, "five_model"), 0);
  ASSERT_NE(e, nullptr);
  const float in[4] = {0.5f, 1, 2, 3};
  {
    // The input vector is empty until Start sizes it.
    LogCapture capture;
    // Index 0 of no inputs is out of range like any other, so a missing Start shows up as 423.
    EXPECT_EQ(KIVOExecutorSetInput(e, in, 4, 0, 0), 423);
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Invalid input index: 0.\n"});
  }
  ASSERT_EQ(KIVOExecutorStart(e), 0);
  {
    // Start sized the outputs with empty tensors.
    float none[1];
    LogCapture capture;
    // The output slot exists after Start, so index 0 is valid and the answer is 232, not the 433
    // of a bad index.
    EXPECT_EQ(KIVOGetOutput(e, 0, none, 1), 232);
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"No data.\n"});
  }
  ASSERT_EQ(KIVOExecutorSetInput(e, in, 4, 0, 0), 0);
  ASSERT_EQ(KIVOExecutorForward(e), 0);

  // Longer than the 5 values the model answers, so the reads below can show which elements were
  // left alone.
  float out[8];
  int32_t n = 0;
  int32_t dims[8] = {};
  char version[8];
  // Both input and output of the version call: the room in the buffer going in, the length written
  // coming out. 3 is too short for "v1.2.3".
  int32_t capacity = 3;
  const std::string null = PointerText(nullptr);
  struct Row {
    const char* what;
    // A std::function because the rows capture the executor and the buffers by reference. They see
    // the values these have when the row runs, not when the table is built.
    std::function<int32_t()> call;
    int32_t status;
    std::string level;
    std::string body;
  };
  // Levels are compared too: the bad shape index and the null version pointer are logged as INFO,
  // the other refusals as ERROR. In the last row the message quotes the text from where parsing
  // stopped, so {"a": nope} gives "nope}".
  const std::vector<Row> rows = {
      {"null input", [&] { return KIVOExecutorSetInput(e, nullptr, 4, 0, 0); }, 421, "ERROR",
       "Invalid NULL input pointer.\n"},
      {"input length 0", [&] { return KIVOExecutorSetInput(e, in, 0, 0, 0); }, 422, "ERROR",
       "Invalid input len: 0.\n"},
      {"input index 1 of 1", [&] { return KIVOExecutorSetInput(e, in, 4, 1, 0); }, 423, "ERROR",
       "Invalid input index: 1.\n"},
      {"input index -1", [&] { return KIVOExecutorSetInput(e, in, 4, -1, 0); }, 423, "ERROR",
       "Invalid input index: -1.\n"},
      {"input type without element size", [&] { return KIVOExecutorSetInput(e, in, 4, 0, 9); }, 427,
       "ERROR", "Invalid input data type: 9.\n"},
      {"output count to null", [&] { return KIVOGetOutputNum(e, nullptr); }, 431, "ERROR",
       "invalid NULL pointer, num: " + null + "\n"},
      {"output to null", [&] { return KIVOGetOutput(e, 0, nullptr, 5); }, 431, "ERROR",
       "invalid NULL output pointer.\n"},
      {"output index 1 of 1", [&] { return KIVOGetOutput(e, 1, out, 5); }, 433, "ERROR",
       "invalid output index 1.\n"},
      {"output index -1", [&] { return KIVOGetOutput(e, -1, out, 5); }, 433, "ERROR",
       "invalid output index -1.\n"},
      {"negative output length", [&] { return KIVOGetOutput(e, 0, out, -2); }, 432, "ERROR",
       "invalid output len: -2.\n"},
      {"shape to null", [&] { return KIVOGetOutputShape(e, 0, nullptr, &n); }, 431, "ERROR",
       "invalid NULL pointer, out: " + null + ", len: " + PointerText(&n) + ".\n"},
      {"shape index 3", [&] { return KIVOGetOutputShape(e, 3, dims, &n); }, 433, "INFO",
       "invalid shape index 3.\n"},
      {"data type to null", [&] { return KIVOGetOutputDataType(e, nullptr, 0); }, 431, "ERROR",
       "invalid NULL pointer, type: " + null + "\n"},
      {"data type index 2", [&] { return KIVOGetOutputDataType(e, &n, 2); }, 433, "ERROR",
       "invalid output index 2\n"},
      {"version capacity 3 of 6",
       [&] { return KIVOExecutorGetModelVersion(e, version, &capacity); }, 432, "ERROR",
       "invalid output len: 3, while model version len: 6.\n"},
      {"version to null", [&] { return KIVOExecutorGetModelVersion(e, nullptr, &capacity); }, 431,
       "INFO", "invalid NULL pointer, version and len.\n"},
      {"params not json", [&] { return KIVOExecutorSetParams(e, "{\"a\": nope}"); }, 470, "ERROR",
       "Failed to parse json params, error = nope}\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LogCapture capture;
    EXPECT_EQ(row.call(), row.status);
    // The whole list is compared, so a refused call must log exactly one line and no second one
    // from a deeper layer.
    EXPECT_EQ(capture.Take(), (std::vector<LogRecord>{{row.level, row.body, ""}}));
  }
  // The refused version call did not store the length it needed, 6, in the caller's variable.
  EXPECT_EQ(capacity, 3);

  // What the reads answer when they succeed.
  ASSERT_EQ(KIVOGetOutputNum(e, &n), 0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(KIVOGetOutputShape(e, 0, dims, &n), 0);
  // n is now the number of dimensions, 2, and only that many entries of dims are meaningful.
  EXPECT_EQ(std::vector<int32_t>(dims, dims + n), (std::vector<int32_t>{1, 5}));
  // The expected type is 0, so n starts at a value that cannot pass for it.
  n = -1;
  ASSERT_EQ(KIVOGetOutputDataType(e, &n, 0), 0);
  EXPECT_EQ(n, 0);
  // A short capacity copies only that many elements; a large one the whole
  // output.
  std::fill(out, out + 8, -1.0f);
  ASSERT_EQ(KIVOGetOutput(e, 0, out, 2), 0);
  EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{1, 2, -1, -1, -1, -1, -1, -1}));
  ASSERT_EQ(KIVOGetOutput(e, 0, out, 8), 0);
  EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{1, 2, 3, 4, 5, -1, -1, -1}));
  // Exactly the version's length: written without a terminating zero.
  std::memset(version, '#', sizeof version);
  capacity = 6;
  ASSERT_EQ(KIVOExecutorGetModelVersion(e, version, &capacity), 0);
  // Built with an explicit length because the buffer holds no terminating zero. The 6 version
  // characters are followed by the 2 untouched filler bytes.
  EXPECT_EQ(std::string(version, 8), "v1.2.3##");
  EXPECT_EQ(capacity, 6);
  // The executor's query reads the bound model's parameters.
  QueryObject q{};
  ASSERT_EQ(KIVOExecutorQuery(e, "model_version", KIVO_QUERY_STRING, &q), 0);
  EXPECT_STREQ(q.string_value, "v1.2.3");
  KIVOReleaseQueryObj(&q);

  {
    LogCapture capture;
    // The executor goes first; while it lives, the engine's free is refused.
    EXPECT_EQ(KIVOExecutorFree(e), 0);
    EXPECT_EQ(capture.Take(), (std::vector<LogRecord>{{"INFO", "delete base executor\n", ""}}));
  }
  KIVOEngineFree(h);
}

// Creation accepts any task type the engine holds. What the name contains matters only from Start
// on: "model" reads the model's parameters, "tool" uses fixed counts, and a name with neither is
// refused.
TEST(ExecutorCApi, TaskTypeDecidesWhatStartAndForwardDo) {
  kivo_test::ScopedModelCreator hook("FiveModel", kivo_test::CreatorOf<FiveModel>());
  KIVOEngine h = FiveEngine({"abc", "five_tool", "five_model_tool"});
  auto* engine = kivo::EngineOfHandle(h);
  struct Case {
    const char* task_type;
    int32_t start;
    // Stays "none" unless Start read the parameters: "five_tool" has the same container with
    // version v1.2.3 and still reports "none".
    const char* version;  // after Start
    int32_t forward;
  };
  const Case cases[] = {
      {"abc", 410, "none", 410},
      // "tool": one input and one output, no parameters read.
      {"five_tool", 0, "none", 0},
      // Both words: "model" wins.
      {"five_model_tool", 0, "v1.2.3", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task_type);
    KIVOExecutor e = nullptr;
    ASSERT_EQ(KIVOExecutorCreate(h, &e, c.task_type), 0);
    {
      LogCapture capture;
      EXPECT_EQ(KIVOExecutorStart(e), c.start);
      // Called even when Start failed: an unusable task type is refused here again, with the same
      // status.
      EXPECT_EQ(KIVOExecutorForward(e), c.forward);
      const std::vector<std::string> bodies = capture.Bodies();
      if (c.start != 0) {
        const std::string line = "invalid task type " + std::string(c.task_type) + ".\n";
        // The line appears twice, once from Start and once from Forward.
        EXPECT_EQ(bodies, (std::vector<std::string>{line, line}));
      }
    }
    char version[16];
    int32_t capacity = sizeof version;
    ASSERT_EQ(KIVOExecutorGetModelVersion(e, version, &capacity), 0);
    // capacity went in as 16 and came back as the number of characters written, which is the
    // length to read.
    EXPECT_EQ(std::string(version, static_cast<size_t>(capacity)), c.version);
    auto* model = static_cast<FiveModel*>(engine->GetModel(c.task_type).get());
    // Each name was loaded as a model of its own, so the counts do not add up across the cases.
    // The refused "abc" must never have reached its model.
    EXPECT_EQ(model->forwards, c.forward == 0 ? 1 : 0);
    if (c.forward == 0) {
      EXPECT_EQ(model->seen_inputs, 1u);
      EXPECT_NE(model->seen_context, nullptr);
    }
    KIVOExecutorFree(e);
  }
  KIVOEngineFree(h);
}

// Start looks the model up in the engine on every call, so one that worked before can fail after
// the model is deleted. The failure does not undo the earlier Start.
TEST(ExecutorCApi, StartAnswers461OnceTheEngineLetTheModelGo) {
  kivo_test::ScopedModelCreator hook("FiveModel", kivo_test::CreatorOf<FiveModel>());
  KIVOEngine h = FiveEngine({"five_model"});
  KIVOExecutor e = nullptr;
  ASSERT_EQ(KIVOExecutorCreate(h, &e, "five_model"), 0);
  ASSERT_EQ(KIVOExecutorStart(e), 0);
  // Unlike freeing the engine, deleting a model is not held back by an executor that uses it.
  ASSERT_EQ(KIVOEngineDeleteModel(h, "five_model"), 0);
  {
    LogCapture capture;
    EXPECT_EQ(KIVOExecutorStart(e), 461);
    EXPECT_EQ(capture.Bodies(),
              (std::vector<std::string>{"Failed to find model: five_model\n",
                                        "No model of task type five_model in the engine.\n"}));
  }
  // The model the executor holds still runs.
  const float in[1] = {1};
  // Index 0 is still accepted, so the failed Start left the input slot in place as well as the
  // model.
  EXPECT_EQ(KIVOExecutorSetInput(e, in, 1, 0, 0), 0);
  EXPECT_EQ(KIVOExecutorForward(e), 0);
  float out[5];
  EXPECT_EQ(KIVOGetOutput(e, 0, out, 5), 0);
  EXPECT_EQ(out[4], 5.0f);
  KIVOExecutorFree(e);
  KIVOEngineFree(h);
}

// The counts come from the model's parameters, which Start reads because "m_model" contains
// "model". A negative or absurdly large one is answered with 611 instead of being used to size the
// tensors.
TEST(ExecutorCApi, StartRefusesTensorCountsNoModelCouldMean) {
  kivo_test::ScopedModelCreator hook("FiveModel", kivo_test::CreatorOf<FiveModel>());
  for (const char* param : {"<input_num>-1</input_num>", "<output_num>100000</output_num>"}) {
    SCOPED_TRACE(param);
    const std::string container =
        kivo_test::BuildModelContainer(ModelXml("FiveModel", "none", "m_model", param), "", "");
    KIVOEngine h = nullptr;
    ASSERT_EQ(KIVOEngineCreateFromBuffer(&h, container.data(), container.size(), nullptr, 4), 0);
    KIVOExecutor e = nullptr;
    ASSERT_EQ(KIVOExecutorCreate(h, &e, "m_model"), 0);
    LogCapture capture;
    EXPECT_EQ(KIVOExecutorStart(e), 611);
    // Taken before the executor is freed, whose own "delete base executor" line would otherwise be
    // counted.
    EXPECT_EQ(capture.Take().size(), 1u);
    KIVOExecutorFree(e);
    KIVOEngineFree(h);
  }
}

// Runs the test network on its one input, on as many runtime threads as the
// executor's "thread_intra_num" parameter asks for (the model's own setting
// otherwise).
class DenseNetworkModel : public kivo::BasicModel {
 public:
  int Forward(const std::vector<kivo::Tensor>& inputs, std::vector<kivo::Tensor>* outputs,
              kivo::BaseContext* context) override {
    // A dynamic_cast of null gives null, so the check below covers a missing decoder as well as
    // one of another kind.
    auto* decoder = dynamic_cast<kivo::FerrolinDecoder*>(decoder_.get());
    if (decoder == nullptr || inputs.empty() || context == nullptr) return 461;
    const int threads = kivo::JsonGetInt(context->params(), "thread_intra_num", 0);
    // The runtime is changed only when the number differs. With 4 asked for, the first request
    // sets it and the later ones skip it; with the parameter absent the default 0 leaves the
    // model's setting alone.
    if (threads > 0 && threads != applied_threads) {
      decoder->runtime()->SetNumThreads(threads);
      applied_threads = threads;
    }
    std::vector<std::vector<float>> results;
    const int status = decoder->Forward(
        {kivo::NamedTensor("data", {inputs[0].ElementCount()}, inputs[0].Data(), 0)},
        {params_->GetString("output_name", "")}, &results);
    if (status != 0) return status;
    // Shape {1, 8} for the 8 values of "fc2". As the vector is not cleared here, three requests
    // through one executor still count one output only because it arrives empty.
    outputs->emplace_back(
        kivo::TensorDims::FromVector({1, static_cast<int64_t>(results[0].size())}), 0,
        results[0].data());
    return 0;
  }
  int applied_threads = 1;
};

TEST(ExecutorCApi, TheTestNetworkEndToEndEqualsTheNaiveLoopOnOneAndFourThreads) {
  kivo_test::ScopedModelCreator hook("DenseNetworkModel",
                                     kivo_test::CreatorOf<DenseNetworkModel>());
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({40, 64, 8}, 2027);
  const std::string container = kivo_test::BuildModelContainer(
      ModelXml("DenseNetworkModel", "ferrolin", "dense_model", "<output_name>fc2</output_name>"),
      net.description, net.weights);
  for (const int threads : {1, 4}) {
    // Each thread count gets a new engine, so the runtime setting of one round cannot carry over
    // into the next.
    SCOPED_TRACE(threads);
    KIVOEngine h = nullptr;
    ASSERT_EQ(KIVOEngineCreateFromBuffer(&h, container.data(), container.size(), nullptr, 4), 0);
    KIVOExecutor e = nullptr;
    ASSERT_EQ(KIVOExecutorCreate(h, &e, "dense_model"), 0);
    // For one thread no parameters are set at all, which also covers the default path:
    // applied_threads keeps its initial 1, and the check at the end holds for both rounds.
    if (threads != 1) {
      const std::string params = "{\"thread_intra_num\":" + std::to_string(threads) + "}";
      ASSERT_EQ(KIVOExecutorSetParams(e, params.c_str()), 0);
    }
    ASSERT_EQ(KIVOExecutorStart(e), 0);
    // Several requests through one executor, each against the loop.
    for (uint32_t request = 0; request < 3; ++request) {
      // A different seed for each request, so an output left over from the one before would not
      // match its reference.
      const std::vector<float> x = kivo_test::RandomFloats(40, 11 + request, 1.5f);
      ASSERT_EQ(KIVOExecutorSetInput(e, x.data(), 40, 0, 0), 0);
      ASSERT_EQ(KIVOExecutorForward(e), 0);
      int32_t count = 0, dims[8] = {}, num_dims = 0;
      ASSERT_EQ(KIVOGetOutputNum(e, &count), 0);
      ASSERT_EQ(count, 1);
      ASSERT_EQ(KIVOGetOutputShape(e, 0, dims, &num_dims), 0);
      ASSERT_EQ(std::vector<int32_t>(dims, dims + num_dims), (std::vector<int32_t>{1, 8}));
      std::vector<float> y(8);
      ASSERT_EQ(KIVOGetOutput(e, 0, y.data(), 8), 0);
      const std::vector<double> want = net.Reference(x);
      for (size_t i = 0; i < want.size(); ++i) {
        // The allowance grows with the value: 1e-5 up to a magnitude of 1, and 3e-5 for a value of
        // 3.
        EXPECT_NEAR(y[i], want[i], 1e-5 * std::max(1.0, std::fabs(want[i]))) << i;
      }
    }
    // Read before the frees: the pointer does not own the model, which the engine and the executor
    // still hold at this point.
    auto* model = static_cast<DenseNetworkModel*>(
        kivo::EngineOfHandle(h)->GetModel("dense_model").get());
    // Equal results alone would not show that the parameter took effect; this confirms that the
    // model applied the number asked for.
    EXPECT_EQ(model->applied_threads, threads);
    KIVOExecutorFree(e);
    KIVOEngineFree(h);
  }
}

}  // namespace
