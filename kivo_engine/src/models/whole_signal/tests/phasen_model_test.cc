// "PhasenModel": the windows it cuts for the network (shapes per length),
// that the pieces tile the output with every sample from exactly one run,
// the window sizes Init refuses, short and failed network answers, and a
// run through the engine's C interface on an identity network.
#include "kivo_engine/src/models/whole_signal/phasen_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/models/whole_signal/tests/whole_signal_test_util.h"
#include "kivo_engine/src/models/whole_signal/whole_signal_status.h"
#include "kivo_engine/src/testing/log_capture.h"

namespace kivo {
namespace {

using kivo_test::FunctionDecoder;

// The default decoder name lets a test put its own FunctionDecoder in place with SetDecoder after
// Init.
std::string PhasenXml(const std::string& params = "", const std::string& decoder = "none") {
  return kivo_test::ModelXml("PhasenModel", decoder, "phasen_model", params);
}

// Values climb from -0.5 to 0.4972 and repeat every 9973 samples. A hop of 86400 is no multiple of
// that period, so a window written one hop off would not match the input.
std::vector<float> Ramp(size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(i % 9973) * 1e-4f - 0.5f;
  return x;
}

// The three sizes hang together: the hop is the window less two edges (96000 - 2 * 4800 = 86400),
// and the limit is one and a half windows. The row with 20 has the smallest edge, one sample.
TEST(PhasenModelTest, DerivedSizes) {
  const struct {
    int w, hop, edge;
    uint64_t limit;
  } cases[] = {{96000, 86400, 4800, 144000}, {16000, 14400, 800, 24000}, {20, 18, 1, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    EXPECT_EQ(PhasenModelUtility::Hop(c.w), c.hop);
    EXPECT_EQ(PhasenModelUtility::Edge(c.w), c.edge);
    EXPECT_EQ(PhasenModelUtility::SinglePassLimit(c.w), c.limit);
  }
}

// The windows fed to the network per signal length, and the output equal
// to the input with a network that answers its input.
TEST(PhasenModelTest, WindowsPerLengthAndIdentityOutput) {
  // Windows start a hop apart and the last takes what is left. At 144000 the limit itself is
  // already split: the second window starts at 86400 and holds 57600. At 182400 the second window
  // ends exactly at the end, so no third follows; one sample more brings a third from 172800 with
  // 9601. An empty recording still makes one run, of length 0.
  const struct {
    const char* params;
    size_t n;
    std::vector<int64_t> windows;
  } cases[] = {
      {"", 143999, {143999}},
      {"", 144000, {96000, 57600}},
      {"", 182400, {96000, 96000}},
      {"", 182401, {96000, 96000, 9601}},
      {"", 100000, {100000}},
      {"", 0, {0}},
      {"<windows_size>16000</windows_size>", 23999, {23999}},
      {"<windows_size>16000</windows_size>", 60000, {16000, 16000, 16000, 16000, 2400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.params << " n " << c.n);
    PhasenModel model;
    ASSERT_EQ(kivo_test::InitFromXml(model, PhasenXml(c.params)), 0);
    auto decoder = std::make_shared<FunctionDecoder>();
    model.SetDecoder(decoder);
    const std::vector<float> x = Ramp(c.n);
    std::vector<Tensor> outputs;
    ASSERT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), 0);
    ASSERT_EQ(decoder->shapes.size(), c.windows.size());
    for (size_t i = 0; i < c.windows.size(); ++i) {
      EXPECT_EQ(decoder->shapes[i], (std::vector<int64_t>{1, c.windows[i]})) << "run " << i;
      // None of the cases sets input_node_name, so this also pins the default name.
      EXPECT_EQ(decoder->names_fed[i], "input");
    }
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].NumDims(), 1);
    EXPECT_EQ(outputs[0].Dim(0), static_cast<int>(c.n));
    // Compared exactly: samples are copied from the runs, not blended where windows overlap.
    EXPECT_EQ(kivo_test::Values(outputs[0]), x);
  }
}

// Each run answers its index: the output shows which run filled each
// sample, so the seams sit where the cropped edges meet.
TEST(PhasenModelTest, EverySampleComesFromOneRunAtTheSeams) {
  // 182401 samples is the three-window length from the table above, so there are two seams and a
  // short last run.
  PhasenModel model;
  ASSERT_EQ(kivo_test::InitFromXml(model, PhasenXml()), 0);
  model.SetDecoder(std::make_shared<FunctionDecoder>([](int run, const std::vector<float>& in) {
    // Counting from 1 keeps 0 free, so a sample no run filled would show up.
    return std::vector<float>(in.size(), static_cast<float>(run + 1));
  }));
  const std::vector<float> x(182401, 0.0f);
  std::vector<Tensor> outputs;
  ASSERT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), 0);
  const std::vector<float> y = kivo_test::Values(outputs[0]);
  ASSERT_EQ(y.size(), x.size());
  std::vector<float> expected(x.size(), 1.0f);
  // Each seam lies one edge into the next window: 86400 + 4800 = 91200 and 172800 + 4800 = 177600.
  // The first run keeps its leading edge and the last its trailing one, as no neighbour covers
  // them.
  std::fill(expected.begin() + 91200, expected.begin() + 177600, 2.0f);
  std::fill(expected.begin() + 177600, expected.end(), 3.0f);
  EXPECT_EQ(y, expected);
}

TEST(PhasenModelTest, InitRefusesWindowSizesThatCannotTile) {
  // 21 and 16001 are positive but not multiples of 20, so an edge of one twentieth would not be
  // whole; the others are too small or negative.
  for (const char* w : {"1", "0", "-5", "16001", "21"}) {
    SCOPED_TRACE(w);
    PhasenModel model;
    kivo_test::LogCapture log;
    EXPECT_EQ(kivo_test::InitFromXml(
                  model, PhasenXml(std::string("<windows_size>") + w + "</windows_size>")),
              kWholeSignalBadSettings);
    EXPECT_EQ(log.Take().size(), 1u);
    // A refused size leaves no utility behind, which is how the test tells refusal from a mere
    // warning.
    EXPECT_EQ(model.utility(), nullptr);
  }
  PhasenModel model;
  // The counterpart to 21 above: 20 splits into a hop of 18 and two edges of 1.
  EXPECT_EQ(kivo_test::InitFromXml(model, PhasenXml("<windows_size>20</windows_size>")), 0);
  ASSERT_NE(model.utility(), nullptr);
  EXPECT_EQ(model.utility()->WindowSize(), 20);
}

// A result shorter than its window answers the decoder-result status and
// writes nothing past it; a failed run passes its code on; in both the
// output {n} is still appended with zeros where no run wrote.
TEST(PhasenModelTest, ShortOrFailedNetworkAnswers) {
  // 144000 samples need two runs, of 96000 and 57600, so one can succeed before the other fails.
  const std::vector<float> x = Ramp(144000);
  {
    PhasenModel model;
    ASSERT_EQ(kivo_test::InitFromXml(model, PhasenXml()), 0);
    model.SetDecoder(std::make_shared<FunctionDecoder>([](int run, const std::vector<float>& in) {
      // Run 0 answers in full, run 1 one sample short: 57599 for 57600.
      return std::vector<float>(run == 0 ? in : std::vector<float>(in.begin(), in.end() - 1));
    }));
    std::vector<Tensor> outputs;
    kivo_test::LogCapture log;
    EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), kDecoderForwardFailed);
    ASSERT_EQ(outputs.size(), 1u);
    const std::vector<float> y = kivo_test::Values(outputs[0]);
    ASSERT_EQ(y.size(), x.size());
    // What run 0 delivered survives up to the first seam, its trailing edge cropped as usual.
    EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + 91200),
              std::vector<float>(x.begin(), x.begin() + 91200));
    // The short answer is dropped as a whole: the remaining 52800 samples are zero, although run 1
    // returned nearly all of its window.
    EXPECT_EQ(std::vector<float>(y.begin() + 91200, y.end()),
              std::vector<float>(x.size() - 91200, 0.0f));
  }
  {
    PhasenModel model;
    ASSERT_EQ(kivo_test::InitFromXml(model, PhasenXml()), 0);
    auto decoder = std::make_shared<FunctionDecoder>();
    decoder->status = kDecoderForwardFailed;
    model.SetDecoder(decoder);
    std::vector<Tensor> outputs;
    EXPECT_EQ(model.Forward(kivo_test::FloatInput(x), &outputs, nullptr), kDecoderForwardFailed);
    // The first failure ends the loop; the second window is never fed.
    EXPECT_EQ(decoder->shapes.size(), 1u);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(kivo_test::Values(outputs[0]), std::vector<float>(x.size(), 0.0f));
  }
  {
    // A network answering nothing at all.
    PhasenModel model;
    ASSERT_EQ(kivo_test::InitFromXml(model, PhasenXml()), 0);
    // Ten samples lie under the limit, so this covers a short answer on the single-pass road,
    // where the first block covers the windowed one.
    model.SetDecoder(std::make_shared<FunctionDecoder>(
        [](int, const std::vector<float>&) { return std::vector<float>{}; }));
    std::vector<Tensor> outputs;
    EXPECT_EQ(model.Forward(kivo_test::FloatInput(Ramp(10)), &outputs, nullptr),
              kDecoderForwardFailed);
  }
}

TEST(PhasenModelTest, MissingInputOrDecoder) {
  PhasenModel model;
  ASSERT_EQ(kivo_test::InitFromXml(model, PhasenXml()), 0);
  std::vector<Tensor> outputs;
  {
    kivo_test::LogCapture log;
    // Neither input nor decoder is present here, so the code shows that the input is checked
    // first.
    EXPECT_EQ(model.Forward({}, &outputs, nullptr), kWholeSignalNoInput);
    const auto records = log.Take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].body, "Invalid input num: 0, required at least one input.\n");
  }
  // Together with the size of 1 checked at the end, this shows that only the call with an input
  // appends an output.
  EXPECT_TRUE(outputs.empty());
  kivo_test::LogCapture log;
  EXPECT_EQ(model.Forward(kivo_test::FloatInput(Ramp(10)), &outputs, nullptr),
            kWholeSignalNoDecoder);
  const auto records = log.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].body, "Null predict handle.\n");
  // The output is appended, sized to the 10 input samples, before the missing decoder is reported.
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].Dim(0), 10);
}

// Calls the utility directly, because the room for the output is an argument only there.
TEST(PhasenModelTest, OutputRoomSmallerThanInput) {
  PhasenModelUtility utility(std::make_shared<FunctionDecoder>(), "input", "819");
  utility.SetWindowSize(96000);
  const std::vector<float> x = Ramp(100);
  // Room for 99 of 100 samples, filled with 7, a value Ramp cannot produce, so that a single write
  // before the refusal would be seen.
  std::vector<float> y(99, 7.0f);
  kivo_test::LogCapture log;
  EXPECT_EQ(utility.Process(x.data(), x.size(), y.data(), y.size()), kPhasenOutputTooSmall);
  const auto records = log.Take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].body, "output size less than input size.\n");
  EXPECT_EQ(y, std::vector<float>(99, 7.0f));
}

TEST(PhasenModelTest, RunsThroughTheEngineInterface) {
  const int n = 80;
  // The network is made for exactly 80 values. A window of 60 has a limit of 90, so all 80 samples
  // go through in one run instead of being cut.
  const kivo_test::DenseNetwork net = kivo_test::MakeIdentityNetwork(n);
  const std::string xml = PhasenXml(
      "<windows_size>60</windows_size><input_node_name>data</input_node_name>"
      "<output_node_name>fc1</output_node_name>",
      "ferrolin");
  const std::vector<float> x = Ramp(n);
  std::vector<std::vector<float>> outputs;
  ASSERT_EQ(kivo_test::RunThroughEngine(xml, net, "phasen_model", x, &outputs), 0);
  ASSERT_EQ(outputs.size(), 1u);

  // The same network is run again on a model held directly, to compare the two roads.
  const kivo_test::HeldModelPack pack(xml, net.description, net.weights);
  PhasenModel model;
  ASSERT_EQ(model.Init(pack.model()), 0);
  std::vector<Tensor> direct;
  ASSERT_EQ(model.Forward(kivo_test::FloatInput(x), &direct, nullptr), 0);
  // Exact equality between the interface and the direct call; only the comparison with the input
  // below allows for rounding in the network.
  EXPECT_EQ(outputs[0], kivo_test::Values(direct[0]));
  for (int i = 0; i < n; ++i) EXPECT_NEAR(outputs[0][i], x[i], 1e-6f) << i;
}

}  // namespace
}  // namespace kivo
