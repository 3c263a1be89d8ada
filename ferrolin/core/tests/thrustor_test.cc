/*
 * Drives the facade the way a host would and checks the plain integers and blob views it answers
 * with. Most cases build a small network from text through Ready, then set inputs, run, reshape or
 * query it; others call the facade before Init or with a null pointer. Diagnostics are captured
 * and compared word for word, so changing a message breaks these tests too. The last case runs in
 * a forked child because it depends on no facade having been made earlier in the process.
 */
#include "ferrolin/core/thrustor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common_util/log/level.h"
#include "common_util/log/logger.h"
#include "common_util/log/registered_loggers.h"
#include "common_util/log/storage.h"
#include "ferrolin/core/tests/diag_capture.h"
#include "ferrolin/core/tests/test_layers.h"

namespace ferrolin {
namespace {

using ferrolin_test::DiagCapture;

// The input holds 2 x 2 x 3 floats, which is 12 values or 48 bytes; SetInputSizes relies on that.
const char kTwoLayers[] = "1 2 0\ndata 1 2 2 3 4 0\nTestBind a data a\nTestBind b a b\n";

struct Ready {
  explicit Ready(const std::string& text = kTwoLayers) {
    ferrolin_test::AddTestLayers();
    // Init refuses a null weight address even for 0 bytes, so a network without weights still
    // needs a real address.
    static const std::uint8_t kNoWeights[1] = {0};
    init = facade.Init(text, kNoWeights, 0, {});
  }
  Thrustor facade;
  int init;
};

TEST(ThrustorFacade, EverythingRefusesBeforeInit) {
  DiagCapture capture;
  Thrustor facade;
  EXPECT_EQ(facade.Forward(), -1);
  EXPECT_EQ(facade.Reshape(4, 4), -1);
  EXPECT_EQ(facade.ReshapeInput(4, 4, 1, "data"), -1);
  EXPECT_EQ(facade.SkipLayer("a"), -1);
  EXPECT_EQ(facade.LayerCount(), -1);
  EXPECT_EQ(facade.WeightBytes(), -1);
  EXPECT_TRUE(facade.InputNames().empty());
  const float v = 1;
  EXPECT_EQ(facade.SetInput("data", &v, 4), -1);
  EXPECT_EQ(facade.GetOutput("data").data, nullptr);
  EXPECT_EQ(facade.GetLastOutput().data, nullptr);
  EXPECT_EQ(Thrustor::ReshapeInputs(&facade, {{1, 1}}), -1);
  facade.CheckParams();
  // The refusals above are silent; only the failed Init below writes a line.
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(facade.Init(kTwoLayers, nullptr, 0, {}), -1);
  EXPECT_EQ(capture.text(), "Thrustor::Init: no weight buffer (address null, 0 bytes)\n");
}

TEST(ThrustorFacade, StaticOperationsOnNull) {
  EXPECT_EQ(Thrustor::GetFirstOutput(nullptr).data, nullptr);
  Thrustor::ResetStates(nullptr);
  EXPECT_EQ(Thrustor::NeedsMoreInput(nullptr), 0);
  int h = 7, w = 7;
  Thrustor::GetInputSize(nullptr, &h, &w);
  // With no facade the outputs are left as they were.
  EXPECT_EQ(h, 7);
  EXPECT_EQ(Thrustor::ReshapeInputs(nullptr, {}), -1);
}

TEST(ThrustorFacade, SetInputSizes) {
  Ready r;
  ASSERT_EQ(r.init, 0);
  // One value more than the input takes, so the 49-byte request still lies within this vector.
  std::vector<float> values(13, 1.5f);
  EXPECT_EQ(r.facade.SetInput("data", values.data(), 48), 0);
  EXPECT_EQ(static_cast<float*>(r.facade.GetOutput("data").data)[11], 1.5f);
  DiagCapture capture;
  EXPECT_EQ(r.facade.SetInput("data", values.data(), 49), -1);
  EXPECT_EQ(capture.text(), "Thrustor::SetInput, line 53, input data size error.\n");
  // A null source is accepted only together with a size of 0.
  EXPECT_EQ(r.facade.SetInput("data", nullptr, 0), 0);
  EXPECT_EQ(r.facade.SetInput("data", nullptr, 4), -1);
  EXPECT_EQ(r.facade.SetInput("data", values.data(), -1), -1);
  EXPECT_EQ(r.facade.SetInput("nothing", values.data(), 4), -1);
}

TEST(ThrustorFacade, IntegerConversions) {
  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, and clamping follows. The
  // 16-bit result is held to -2047..2047, not the full range of its type: 2047.5 gives 2047. The
  // 8-bit one is held to -128..127, and NaN gives 0 in both.
  const struct { float v; int i8; int i16; } cases[] = {
      {127.4f, 127, 127},     {127.6f, 127, 128},  {2.5f, 3, 3},        {-2.5f, -3, -3},
      {-128.7f, -128, -129},  {-300.0f, -128, -300}, {NAN, 0, 0},        {2047.5f, 127, 2047},
      {3000.0f, 127, 2047},   {-2047.2f, -128, -2047}, {-2048.0f, -128, -2047}, {0.49f, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Thrustor::ToInt8(c.v), c.i8) << c.v;
    EXPECT_EQ(Thrustor::ToInt16(c.v), c.i16) << c.v;
  }
}

TEST(ThrustorFacade, ViewsAndConversion) {
  Ready r("1 1 0\ndata 1 2 2 3 1 0\nTestBind a data a 0 16\n");
  ASSERT_EQ(r.init, 0);
  // The input's converted buffer comes unconverted: the host writes int8 there.
  BlobView in = r.facade.GetOutput("data");
  EXPECT_EQ(in.data_type, 1);
  EXPECT_EQ(in.n * in.w * in.h * in.c, 12);
  // The view points into the network's own buffer, so the byte written here is still found after
  // Forward by a second GetOutput.
  auto* bytes = static_cast<std::int8_t*>(in.data);
  bytes[0] = -7;
  EXPECT_EQ(r.facade.Forward(), 0);
  EXPECT_EQ(static_cast<std::int8_t*>(r.facade.GetOutput("data").data)[0], -7);

  BlobView out = r.facade.GetOutput("a");
  EXPECT_EQ(out.data_type, 4);
  // The description asks for 16 output bytes, which makes 4 floats.
  EXPECT_EQ(out.n * out.w * out.h * out.c, 4);
  DiagCapture capture;
  EXPECT_EQ(r.facade.GetOutput("missing").data, nullptr);
  EXPECT_EQ(capture.text(), "can't find missing\n");
  EXPECT_EQ(r.facade.LayerCount(), 2);
  EXPECT_EQ(r.facade.InputNames(), (std::vector<std::string>{"data"}));
  // Type 1 is the input's; layer "a" would have answered 4.
  EXPECT_EQ(Thrustor::GetFirstOutput(&r.facade).data_type, 1);
}

TEST(ThrustorFacade, ForwardStatuses) {
  Ready stop("1 2 0\ndata 1 1 1 4 4 0\nTestStop s data s\nTestBind a data a\n");
  ASSERT_EQ(stop.init, 0);
  // A stop is told apart from success (0) and failure (-1) by the answer 1.
  EXPECT_EQ(stop.facade.Forward(), 1);
  EXPECT_EQ(Thrustor::NeedsMoreInput(&stop.facade), 1);
  EXPECT_EQ(stop.facade.SkipLayer("nothing"), -1);

  // A layer answering 2 (here an input of an unknown type) fails the run.
  Ready bad("1 1 0\ndata 1 1 1 4 3 0\nTestBind a data a\n");
  // The unknown type passes Init and is only noticed when the network runs.
  ASSERT_EQ(bad.init, 0);
  EXPECT_EQ(bad.facade.Forward(), -1);
}

TEST(ThrustorFacade, ReshapeInputs) {
  Ready r("2 1 0\nx 1 4 4 1 4 0\ny 1 4 4 1 4 0\nTestBottoms a x,y a\n");
  ASSERT_EQ(r.init, 0);
  // Each pair is width, then height, in input order: {6, 2} makes x 6 wide and 2 high, and
  // GetInputSize reports that first input.
  EXPECT_EQ(Thrustor::ReshapeInputs(&r.facade, {{6, 2}, {3, 3}}), 0);
  EXPECT_EQ(r.facade.GetOutput("x").w, 6);
  EXPECT_EQ(r.facade.GetOutput("y").h, 3);
  int h = 0, w = 0;
  Thrustor::GetInputSize(&r.facade, &h, &w);
  EXPECT_EQ(h, 2);
  // Three pairs for two inputs are refused.
  EXPECT_EQ(Thrustor::ReshapeInputs(&r.facade, {{1, 1}, {1, 1}, {1, 1}}), -1);
  EXPECT_STREQ(kFerrolinVersion, "2.9.6.1013");
}

// Global because the log callback is a plain function with no context argument.
int g_version_lines = 0;

// Both text and level must match, so other log lines do not disturb the count.
void CountVersion(const char* line, int level) {
  if (std::strstr(line, "ferrolin version: 2.9.6.1013") != nullptr &&
      level == static_cast<int>(kivolog::Level::Debug)) {
    ++g_version_lines;
  }
}

// Loading the library says nothing; the first facade of the process says the
// version once, through the library's log at DEBUG (a host's callback gets
// it). Run in a forked child of this case's own process (CTest runs every
// case in a process of its own), where no facade was made before; a fork,
// not a re-run of the program, so the case runs under qemu-user too.
TEST(ThrustorVersionDeathTest, SaidOnceThroughTheLogWhenTheFirstFacadeIsMade) {
  GTEST_FLAG_SET(death_test_style, "fast");
  // The child's counter is invisible to the parent, so the verdict travels in the exit code: 0
  // only if no line came before the first facade and exactly one after two.
  EXPECT_EXIT(
      {
        kivolog::Logger* logger = kivolog::base::Storage::instance()->registeredLoggers()->get(
            kivolog::base::kCoreLoggerId, false);
        logger->setHostCallback(CountVersion);
        const bool none_before = g_version_lines == 0;
        {
          Thrustor first;
          Thrustor second;
        }
        logger->setHostCallback(nullptr);
        std::exit(none_before && g_version_lines == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ferrolin
