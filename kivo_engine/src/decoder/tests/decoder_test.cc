// The decoder factory's name table and the inference-runtime decoder: blob
// reading, named inputs, outputs against a naive loop, recurrent state, and
// the refusals of malformed blobs and inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "ferrolin/core/thrustor.h"
#include "kivo_engine/src/decoder/decoder_create.h"
#include "kivo_engine/src/decoder/ferrolin_decoder.h"
#include "kivo_engine/src/testing/log_capture.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo {
namespace {

using kivo_test::LogCapture;
using kivo_test::LogRecord;

// Lays the parts out as FerrolinDecoder::Init reads them: the config's length at 0, the config at
// 8, the weights' length at 8 + config.size(), then the weights.
std::string Blob(const std::string& config, const std::string& weights) {
  std::string blob;
  kivo_test::AppendU64(blob, config.size());
  blob += config;
  kivo_test::AppendU64(blob, weights.size());
  return blob + weights;
}

void ExpectNear(const std::vector<float>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-5 * std::max(1.0, std::fabs(want[i]))) << i;
  }
}

// Checks for each name both whether a decoder comes back and exactly which warnings are logged, so
// a quiet null and an explained null stay distinct.
TEST(CreateDecoder, NameTable) {
  struct Case {
    std::string name;
    bool decoder;
    std::vector<std::string> lines;  // WARNING bodies
  };
  // The last three names differ from the accepted one only in case or by a trailing space; they
  // must fall through to the final warning, as names are compared exactly.
  const std::vector<Case> cases = {
      {"ferrolin", true, {}},
      {"none", false, {}},
      {"", false, {}},
      {"tflite", false, {"tflite was undefined.\n"}},
      {"xnn",
       false,
       {"currently not support xnn model load from buffer.\n", "xnn was undefined.\n"}},
#ifdef KIVO_DECODER_TF_TRT_NAMES
      {"tf", false, {"tf was undefined.\n"}},
      {"trt", false, {"trt was undefined.\n"}},
#else
      {"tf", false, {"undefined decoder type tf.\n"}},
      {"trt", false, {"undefined decoder type trt.\n"}},
#endif
      {"onnx", false, {"onnx was undefined.\n"}},
      {"torch", false, {"torch was undefined.\n"}},
      {"quantized", false, {"quantized was undefined.\n"}},
      {"mobile_asr_conformer", false, {"mobile_asr_conformer was undefined.\n"}},
      {"mobile_asr_transformer", false, {"mobile_asr_transformer was undefined.\n"}},
      {"Ferrolin", false, {"undefined decoder type Ferrolin.\n"}},
      {"FERROLIN", false, {"undefined decoder type FERROLIN.\n"}},
      {"ferrolin ", false, {"undefined decoder type ferrolin .\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture per name keeps one name's lines out of the next one's count.
    LogCapture capture;
    const std::shared_ptr<BasicDecoder> decoder = CreateDecoder(c.name);
    const std::vector<LogRecord> records = capture.Take();
    EXPECT_EQ(decoder != nullptr, c.decoder);
    ASSERT_EQ(records.size(), c.lines.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].level, "WARNING");
      EXPECT_EQ(records[i].body, c.lines[i]);
      const std::string source = "kivo_engine/src/decoder/decoder_create.cc";
      // Only the end of the path is compared, so a build may put a directory in front. The
      // std::min keeps the start position from wrapping below zero when the recorded path is
      // shorter than the expected one.
      EXPECT_EQ(records[i].source.substr(records[i].source.size() - std::min(records[i].source.size(), source.size())), source);
    }
  }
  // The table sees only null or not null; this pins the concrete type. The temporary shared_ptr
  // lives until the end of the statement, so the decoder still exists when the cast runs.
  EXPECT_NE(dynamic_cast<FerrolinDecoder*>(CreateDecoder("ferrolin").get()), nullptr);
}

// Separates a decoder that has no runtime from one whose runtime exists but failed to initialise:
// ResetStates answers 533 for the first and 0 for the second, while Forward answers 532 for both.
TEST(FerrolinDecoder, StatusesBeforeInitAndAfterAFailedOne) {
  FerrolinDecoder fresh;
  {
    LogCapture capture;
    EXPECT_EQ(fresh.ResetStates(), 533);
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"Null thrustor handle."});
  }
  // The 7 is a marker: Forward hands its results over only on status 0, so the comparison at the
  // end of the test covers both refused calls.
  std::vector<std::vector<float>> outputs = {{7.0f}};
  {
    LogCapture capture;
    EXPECT_EQ(fresh.Forward({}, {"fc1"}, &outputs), 532);
    EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"thrustor failed to inference."});
  }

  FerrolinDecoder failed;
  {
    LogCapture capture;
    // The length fields are consistent here, so the blob passes Init's own checks and it is the
    // runtime that refuses the description. Only the last line is compared, whatever was logged
    // before it.
    EXPECT_EQ(failed.Init(Blob("not a network", ""), 0, 0, 0, 2), 531);
    const std::vector<std::string> bodies = capture.Bodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_EQ(bodies.back(), "ferrrolin model init failed.");
  }
  // Init creates the runtime before it looks at the blob, so there is a handle to reset even after
  // the failure.
  EXPECT_EQ(failed.ResetStates(), 0);
  const float x[40] = {};
  LogCapture capture;
  EXPECT_EQ(failed.Forward({NamedTensor("data", {1, 40}, x, 0)}, {"fc1"}, &outputs), 532);
  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"thrustor failed to inference."});
  EXPECT_EQ(outputs, (std::vector<std::vector<float>>{{7.0f}}));
}

TEST(FerrolinDecoder, BlobsShorterThanTheirLengthFieldsAreRefused) {
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({4, 3});
  const std::string good = Blob(net.description, net.weights);
  std::string huge_config = good;
  // This length is 2^64 - 5, and adding the 8 bytes of the field would wrap it to 3. Init compares
  // it with blob.size() - 8 before adding anything, which is what this case holds in place.
  kivo_test::PatchU64(huge_config, 0, ~uint64_t{0} - 4);
  std::string long_weights = good;
  // The second length field follows the description; it claims one byte more than the blob has
  // left.
  kivo_test::PatchU64(long_weights, 8 + net.description.size(), net.weights.size() + 1);
  const std::vector<std::string> blobs = {
      "",
      std::string(7, '\0'),
      good.substr(0, 8 + net.description.size() + 7),  // second length cut
      good.substr(0, good.size() - 1),                  // weights cut
      huge_config,
      long_weights,
  };
  for (size_t i = 0; i < blobs.size(); ++i) {
    SCOPED_TRACE(i);
    FerrolinDecoder decoder;
    LogCapture capture;
    EXPECT_EQ(decoder.Init(blobs[i], 0, 0, 0, 2), 531);
    // The single line is the decoder's own, since Init returns before it hands the description to
    // the runtime.
    EXPECT_EQ(capture.Take().size(), 1u);
    // As after any failed Init: an uninitialised runtime.
    EXPECT_EQ(decoder.ResetStates(), 0);
  }
  FerrolinDecoder decoder;
  // The unaltered blob loads, so the refusals above come from the cuts and patched lengths and not
  // from the network itself.
  EXPECT_EQ(decoder.Init(good, 0, 0, 0, 2), 0);
}

// Init strips double quotes from the description before the runtime reads it, so the quoted and
// plain forms have to give the same answers.
TEST(FerrolinDecoder, DenseNetworkEqualsTheNaiveLoopAtOneAndFourThreads) {
  for (bool quoted : {false, true}) {
    const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({40, 64, 8}, 11, quoted);
    for (int threads : {0, 4}) {
      SCOPED_TRACE(::testing::Message() << "quoted " << quoted << " threads " << threads);
      FerrolinDecoder decoder;
      ASSERT_EQ(decoder.Init(Blob(net.description, net.weights), threads, 0, 0, 2), 0);
      // A thread count of 0 leaves the decoder's current count alone, which is 1 for a new one.
      EXPECT_EQ(decoder.thread_count(), threads == 0 ? 1 : threads);
      EXPECT_FALSE(decoder.reset_after_forward());
      const std::vector<float> x = kivo_test::RandomFloats(40, 5, 2.0f);
      std::vector<std::vector<float>> outputs;
      // The outputs are asked for in the reverse of network order on purpose: lists follow the
      // order of the names, so the 8 final values come first and the 64 of the inner layer second.
      ASSERT_EQ(decoder.Forward({NamedTensor("data", {1, 40}, x.data(), 0)}, {"fc2", "fc1"},
                                &outputs),
                0);
      ASSERT_EQ(outputs.size(), 2u);
      ExpectNear(outputs[0], net.Reference(x));
      EXPECT_EQ(outputs[1].size(), 64u);
      // No output names: the list is emptied.
      ASSERT_EQ(decoder.Forward({NamedTensor("data", {40}, x.data(), 0)}, {}, &outputs), 0);
      EXPECT_TRUE(outputs.empty());
    }
  }
}

TEST(FerrolinDecoder, ForwardIntoFillsTheCallersListsAndThenAllocatesNothing) {
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({40, 64, 8}, 13);
  FerrolinDecoder decoder;
  ASSERT_EQ(decoder.Init(Blob(net.description, net.weights), 0, 0, 0, 2), 0);
  const std::vector<std::string> names = {"fc2", "fc1"};
  // One list of one value has the wrong count and the wrong size, so the first run must grow it.
  // That is why allocations are checked only from the second run on.
  std::vector<std::vector<float>> lists = {{9.0f}};  // resized to the outputs
  for (uint32_t run = 0; run < 3; ++run) {
    const std::vector<float> x = kivo_test::RandomFloats(40, 20 + run, 2.0f);
    // The input list is built before the counter starts, and the names before the loop, so that
    // only ForwardInto's own allocations are counted.
    const std::vector<NamedTensor> inputs = {NamedTensor("data", {40}, x.data(), 0)};
    kivo_test::AllocationCounter counter;
    ASSERT_EQ(decoder.ForwardInto(inputs, names, &lists), 0);
    // Counting stops before the checks, which may allocate themselves.
    const size_t allocations = counter.stop();
    if (run > 0) {
      EXPECT_EQ(allocations, 0u) << run;
    }
    ASSERT_EQ(lists.size(), 2u);
    ExpectNear(lists[0], net.Reference(x));
    std::vector<std::vector<float>> fresh;
    // Forward goes through ForwardInto with a list of its own, so the two must agree exactly and
    // not just within a tolerance.
    ASSERT_EQ(decoder.Forward(inputs, names, &fresh), 0);
    EXPECT_EQ(fresh, lists);
  }
  // A missing output leaves the lists as they were.
  const std::vector<std::vector<float>> before = lists;
  const std::vector<float> x(40, 1.0f);
  testing::internal::CaptureStdout();
  // The existing output is named first: if it were copied before the second name was looked up,
  // the first list would change from 8 values to 64.
  EXPECT_EQ(decoder.ForwardInto({NamedTensor("data", {40}, x.data(), 0)}, {"fc1", "nothing"},
                                &lists),
            532);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lists, before);
}

// Sends each kind of misfit behind a good input, then looks into the network's own blob to see
// that neither was copied, and finally repeats the first run.
TEST(FerrolinDecoder, InputsThatDoNotFitTheirBlobAreRefusedBeforeAnythingIsCopied) {
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({40, 64, 8});
  FerrolinDecoder decoder;
  ASSERT_EQ(decoder.Init(Blob(net.description, net.weights), 0, 0, 0, 2), 0);
  const std::vector<float> x = kivo_test::RandomFloats(40, 9);
  std::vector<std::vector<float>> outputs;
  ASSERT_EQ(decoder.Forward({NamedTensor("data", {40}, x.data(), 0)}, {"fc2"}, &outputs), 0);
  const std::vector<std::vector<float>> first = outputs;

  // The value 100 doubles as a marker to look for in the network's blob after a refusal. The array
  // is longer than the 41 values that the largest plain shape below describes.
  const std::vector<float> big(4096, 100.0f);
  // Some cases aim at one check each. {-40, -1} multiplies to the right count of 40, so only the
  // sign test stops it; the overflowing shape is refused before its product is formed; the null
  // input has the right size and fails on its pointer alone. {41} and {39} match the blob's last
  // axis of 40 in neither reading, so no reshape is tried.
  const struct {
    const char* what;
    NamedTensor input;
  } cases[] = {
      {"no such blob", NamedTensor("missing", {40}, big.data(), 0)},
      {"too many values", NamedTensor("data", {41}, big.data(), 0)},
      {"too few values", NamedTensor("data", {39}, big.data(), 0)},
      {"half as many bytes", NamedTensor("data", {40}, big.data(), 5)},
      {"negative dimension", NamedTensor("data", {-40, -1}, big.data(), 0)},
      {"overflowing shape", NamedTensor("data", {INT64_MAX / 2, 4}, big.data(), 0)},
      {"unknown type", NamedTensor("data", {40}, big.data(), 99)},
      {"null data", NamedTensor("data", {40}, nullptr, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<float>> untouched = {{1.0f}};
    LogCapture capture;
    // A good input first: it must not have been copied either.
    EXPECT_EQ(decoder.Forward({NamedTensor("data", {40}, big.data(), 0), c.input}, {"fc2"},
                              &untouched),
              532);
    EXPECT_EQ(capture.Take().size(), 1u);
    EXPECT_EQ(untouched, (std::vector<std::vector<float>>{{1.0f}}));
    // The blob is read through the runtime, because the outputs alone would not show a copy that
    // was never run.
    const ferrolin::BlobView in = decoder.runtime()->GetOutput("data");
    ASSERT_NE(in.data, nullptr);
    EXPECT_NE(static_cast<const float*>(in.data)[0], 100.0f);
  }
  // An output name the network lacks is a failure too, not an empty list.
  {
    // Unlike the input cases, here the network does run and the failure comes at the output
    // lookup; the caller's list stays because Forward works on a local one.
    std::vector<std::vector<float>> untouched = {{1.0f}};
    testing::internal::CaptureStdout();  // the runtime's own "can't find" line
    EXPECT_EQ(decoder.Forward({NamedTensor("data", {40}, x.data(), 0)}, {"fc2", "nothing"},
                              &untouched),
              532);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(untouched, (std::vector<std::vector<float>>{{1.0f}}));
  }
  ASSERT_EQ(decoder.Forward({NamedTensor("data", {40}, x.data(), 0)}, {"fc2"}, &outputs), 0);
  // Exact equality shows that the refused calls left nothing behind that changes a later answer.
  EXPECT_EQ(outputs, first);
}

// A 1 x 1 convolution of 8 channels to 4 over "data" of n x 1 x w x 8.
struct PointwiseNet {
  std::string description;
  std::string weights;
  // w holds one row of 8 weights per output, so output o's weight for input i is w[o * 8 + i]; b
  // holds one bias per output.
  std::vector<float> w, b;
  // The answer at every position of x (positions of 8 values).
  std::vector<double> Reference(const std::vector<float>& x) const {
    std::vector<double> y;
    // Each position depends on its own 8 values alone, so this reference needs no shape: 112
    // values are 14 positions and 56 answers, however n, h and w divide them.
    for (size_t at = 0; at + 8 <= x.size(); at += 8) {
      for (size_t o = 0; o < 4; ++o) {
        double sum = b[o];
        for (size_t i = 0; i < 8; ++i) sum += double{w[o * 8 + i]} * x[at + i];
        y.push_back(sum);
      }
    }
    return y;
  }
};

// n and width set only the data size in the description; the weights do not depend on them, which
// is why such a network can follow another batch or time length.
PointwiseNet MakePointwiseNet(int n, int width) {
  PointwiseNet net;
  net.w = kivo_test::RandomFloats(32, 41);
  net.b = kivo_test::RandomFloats(4, 42, 0.1f);
  // The 32 weights go in before the 4 biases, and the order matters because the blob carries no
  // names for them.
  kivo_test::AppendFloats(&net.weights, net.w);
  kivo_test::AppendFloats(&net.weights, net.b);
  net.description = "1 1 0\ndata " + std::to_string(n) + " 1 " + std::to_string(width) +
                    " 8 4 0\nConvolution conv 4 1 1 1 1 0 0 1 0 4 0 4 0 4 0 data conv\n";
  return net;
}

// An input whose time or batch axis differs from the network input's
// reshapes it before the run, when the network can take the new shape; the
// answer is the network's at that shape, and the original shape still runs
// as before. A network that cannot take it (a dense layer over the grown
// axis) is refused with one line naming both shapes, and keeps working.
TEST(FerrolinDecoder, InputsOfAnotherTimeOrBatchLengthReshapeTheNetworkInput) {
  const PointwiseNet net = MakePointwiseNet(2, 7);
  FerrolinDecoder decoder;
  ASSERT_EQ(decoder.Init(Blob(net.description, net.weights), 0, 0, 0, 2), 0);
  // One decoder runs all the shapes in turn, so each case starts from the shape the last one left.
  // {1, 3, 8} read from the left ends in 1, not 8, so it is read from the right as 1 1 3 8. {3, 2,
  // 2, 5, 8} folds its first two axes into 6 2 5 8. The last case returns to 112 values after the
  // largest input.
  const struct {
    std::vector<int64_t> shape;
  } cases[] = {{{2, 1, 7, 8}}, {{2, 7, 8}}, {{1, 3, 8}}, {{1, 40, 8}}, {{5, 1, 7, 8}},
               {{1, 1, 8}},    {{3, 2, 2, 5, 8}}, {{2, 7, 8}}};
  for (const auto& c : cases) {
    int64_t count = 1;
    for (int64_t d : c.shape) count *= d;
    SCOPED_TRACE(testing::Message() << count << " values");
    const std::vector<float> x = kivo_test::RandomFloats(static_cast<size_t>(count), 50 + count);
    std::vector<std::vector<float>> outputs;
    ASSERT_EQ(decoder.Forward({NamedTensor("data", c.shape, x.data(), 0)}, {"conv"}, &outputs),
              0);
    ASSERT_EQ(outputs.size(), 1u);
    ExpectNear(outputs[0], net.Reference(x));
  }

  // A dense layer over the time axis cannot take another length.
  const kivo_test::DenseNetwork dense = kivo_test::MakeDenseNetwork({40, 8});
  FerrolinDecoder fixed;
  std::string description = dense.description;
  // The same 40 values are now described as 5 steps of 8, so the dense weights still fit. With the
  // last axis at 8, an input of 7 steps passes the axis match and the refusal has to come from the
  // network itself.
  description.replace(description.find("data 1 1 1 40"), 13, "data 1 1 5 8");
  ASSERT_EQ(fixed.Init(Blob(description, dense.weights), 0, 0, 0, 2), 0);
  const std::vector<float> x = kivo_test::RandomFloats(40, 60);
  const std::vector<float> longer = kivo_test::RandomFloats(56, 61);
  std::vector<std::vector<float>> first, outputs;
  ASSERT_EQ(fixed.Forward({NamedTensor("data", {1, 5, 8}, x.data(), 0)}, {"fc1"}, &first), 0);
  ExpectNear(first[0], dense.Reference(x));
  {
    LogCapture capture;
    testing::internal::CaptureStdout();  // the runtime's own setup line
    // 56 values would need wider dense weights than the 40 inputs this layer was built with. Run
    // then puts the old shape back before it answers.
    EXPECT_EQ(fixed.Forward({NamedTensor("data", {1, 7, 8}, longer.data(), 0)}, {"fc1"},
                            &outputs),
              532);
    testing::internal::GetCapturedStdout();
    const std::vector<LogRecord> lines = capture.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].body.find("shape 1 7 8"), std::string::npos) << lines[0].body;
    EXPECT_NE(lines[0].body.find("1 1 5 8 (n h w c)"), std::string::npos) << lines[0].body;
    EXPECT_NE(lines[0].body.find("cannot take 1 1 7 8"), std::string::npos) << lines[0].body;
  }
  // A batch of items for a dense network: each item answered as alone.
  {
    const kivo_test::DenseNetwork head = kivo_test::MakeDenseNetwork({40, 16, 4}, 77);
    FerrolinDecoder batch;
    ASSERT_EQ(batch.Init(Blob(head.description, head.weights), 0, 0, 0, 2), 0);
    const std::vector<float> items = kivo_test::RandomFloats(3 * 40, 62);
    // The last axis matches the blob's 40, so only n changes, from 1 to 3, and the dense weights
    // apply to each item unchanged.
    ASSERT_EQ(batch.Forward({NamedTensor("data", {3, 1, 1, 40}, items.data(), 0)}, {"fc2"},
                            &outputs),
              0);
    ASSERT_EQ(outputs[0].size(), 12u);
    // Item 1, for example, is values 40 to 79 of the input and answers 4 to 7 of the output.
    for (size_t k = 0; k < 3; ++k) {
      const std::vector<float> item(items.begin() + 40 * k, items.begin() + 40 * (k + 1));
      const std::vector<double> want = head.Reference(item);
      for (size_t j = 0; j < 4; ++j) {
        EXPECT_NEAR(outputs[0][4 * k + j], want[j], 1e-5 * std::max(1.0, std::fabs(want[j])))
            << k << " " << j;
      }
    }
  }
  // A channel count of its own is never reshaped to.
  {
    // The two readings of {1, 4, 11} end in 1 and 11, neither of them 8, so no reshape is
    // attempted and the size message appears instead of the "cannot take" one: 44 floats are 176
    // bytes against the blob's 160.
    LogCapture capture;
    EXPECT_EQ(
        fixed.Forward({NamedTensor("data", {1, 4, 11}, longer.data(), 0)}, {"fc1"}, &outputs),
        532);
    const std::vector<LogRecord> lines = capture.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].body.find("shape 1 4 11 (176 bytes) does not fit the network input of "
                                 "1 1 5 8 (n h w c)"),
              std::string::npos)
        << lines[0].body;
  }
  // Running the first input again shows that the refused reshape was undone and the network still
  // answers exactly as before.
  ASSERT_EQ(fixed.Forward({NamedTensor("data", {1, 5, 8}, x.data(), 0)}, {"fc1"}, &outputs), 0);
  EXPECT_EQ(outputs, first);
}

// The state of a one-direction LSTM carries over until ResetStates; a
// network whose description holds "LSTM" and "bidirectional" is reset
// after every Forward (here through a layer named so).
TEST(FerrolinDecoder, RecurrentStateCarriesUntilResetUnlessBidirectional) {
  // Three steps of 4 values, the same input for every call, so that a difference between answers
  // can come only from the state.
  const std::vector<float> x = kivo_test::RandomFloats(3 * 4, 21, 1.0f);
  for (const std::string name : {"lstm", "bidirectional"}) {
    SCOPED_TRACE(name);
    const kivo_test::DenseNetwork net = kivo_test::MakeLstmNetwork(name, 3, 4, 5);
    FerrolinDecoder decoder;
    ASSERT_EQ(decoder.Init(Blob(net.description, net.weights), 0, 0, 0, 2), 0);
    // The flag comes from a text search of the description, so the layer's name is enough to set
    // it.
    EXPECT_EQ(decoder.reset_after_forward(), name == "bidirectional");
    const std::vector<NamedTensor> inputs = {NamedTensor("data", {1, 3, 4}, x.data(), 0)};
    std::vector<std::vector<float>> first, second, after_reset;
    ASSERT_EQ(decoder.Forward(inputs, {name}, &first), 0);
    ASSERT_EQ(decoder.Forward(inputs, {name}, &second), 0);
    ASSERT_EQ(first.size(), 1u);
    // 3 steps of 5 values each.
    EXPECT_EQ(first[0].size(), 15u);
    if (name == "bidirectional") {
      // Run resets the states once the network has run, so the second call starts where the first
      // did.
      EXPECT_EQ(second, first);
    } else {
      // The second call starts from the state the first one left, so the same input must answer
      // differently.
      EXPECT_NE(second, first);
    }
    // For the one-direction layer this is what brings the first answer back; for the other the
    // states were already reset, and one more reset must change nothing.
    ASSERT_EQ(decoder.ResetStates(), 0);
    ASSERT_EQ(decoder.Forward(inputs, {name}, &after_reset), 0);
    EXPECT_EQ(after_reset, first);
  }
}

}  // namespace
}  // namespace kivo
