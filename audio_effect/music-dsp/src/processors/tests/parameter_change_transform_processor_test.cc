/*
 * Checks a processor that rewrites parameter changes: each point on a watched input index yields
 * one point per transform listed for it, at the same time, on the transform's output index, with
 * the value read off its curve. Tests fill the table through the constructor, setState or the
 * factory, send changes through run and compare the resulting (index, time, value) triples. Other
 * tests compare the JSON state byte for byte, check that a refused state leaves the table as it
 * was, and count allocations.
 */
#include "music_dsp/processors/parameter_change_transform_processor.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common_util/testing/allocation_counter.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/processors/processor_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace {

using Map = DSP::LinearlyInterpolatingMap;
using Table = ParameterChangeTransformProcessor::TransformTable;

Map curve(Map::Points points) { return Map(std::move(points)); }

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// The block has no channels and no samples; parameter changes are its only content.
Core::Block changes(const std::vector<Core::ParameterChange>& list) {
  Core::Block block(0, 0);
  for (const auto& change : list) block.parameter_changes.addParameterChange(change);
  return block;
}

// (index, time, value) of every output point, queue by queue.
std::vector<std::tuple<int, double, float>> pointsOf(const Core::Block& block) {
  std::vector<std::tuple<int, double, float>> points;
  for (const auto& queue : block.parameter_changes) {
    for (const auto& point : queue.points) points.emplace_back(queue.parameter_index, point.time, point.value);
  }
  return points;
}

// Each call uses a new output block, so the result holds this call's points only, while the
// processor and its table carry over from call to call.
std::vector<std::tuple<int, double, float>> run(ParameterChangeTransformProcessor& processor,
                                                const std::vector<Core::ParameterChange>& list) {
  Core::Block input = changes(list);
  Core::Block output(0, 0);
  processor.process(input, output);
  EXPECT_TRUE(output.midi.empty());
  return pointsOf(output);
}

TEST(ParameterChangeTransformProcessor, FansOneIndexOutToItsTransforms) {
  Table table;
  table[0].push_back({3, curve({{0.0, 0.0}, {1.0, 1.0}})});
  table[0].push_back({4, curve({{0.0, 1.0}, {1.0, 0.0}})});
  ParameterChangeTransformProcessor processor(std::move(table));
  // Results are grouped by output index, not by time. The second curve falls from 1 to 0, so 0.25
  // becomes 0.75 on index 4, while index 7 has no entry and is dropped. Values such as 0.25 are
  // exact in binary, which lets the triples be compared with ==.
  const auto points = run(processor, {{0, 0.0, 0.25f}, {0, 10.0, 0.5f}, {7, 5.0, 0.9f}});
  EXPECT_EQ(points, (std::vector<std::tuple<int, double, float>>{
                        {3, 0.0, 0.25f}, {3, 10.0, 0.5f}, {4, 0.0, 0.75f}, {4, 10.0, 0.5f}}));
  // Unwatched indices and an empty input give nothing.
  EXPECT_TRUE(run(processor, {{7, 0.0, 0.5f}}).empty());
  EXPECT_TRUE(run(processor, {}).empty());
}

TEST(ParameterChangeTransformProcessor, ValuesGoThroughTheCurve) {
  Table table;
  table[1].push_back({2, curve({{0.0, 0.0}, {1.0, 100.0}})});
  // A curve with a single point is constant: 0.1 and 0.9 both give 7.
  table[5].push_back({6, curve({{0.5, 7.0}})});
  // Two transforms to one output: one point each, in list order.
  table[8].push_back({9, curve({{0.0, 0.0}, {1.0, 1.0}})});
  table[8].push_back({9, curve({{0.0, 2.0}})});
  ParameterChangeTransformProcessor processor(std::move(table));
  // Inputs outside the curve's range take the value of the nearest end: 1.5 gives 100 and -1 gives
  // 0, with no extrapolation.
  EXPECT_EQ(run(processor, {{1, 0.0, 0.25f}, {1, 1.0, 1.5f}, {1, 2.0, -1.0f}}),
            (std::vector<std::tuple<int, double, float>>{{2, 0.0, 25.0f}, {2, 1.0, 100.0f}, {2, 2.0, 0.0f}}));
  EXPECT_EQ(run(processor, {{5, 3.0, 0.1f}, {5, 4.0, 0.9f}}),
            (std::vector<std::tuple<int, double, float>>{{6, 3.0, 7.0f}, {6, 4.0, 7.0f}}));
  EXPECT_EQ(run(processor, {{8, 0.0, 0.5f}}),
            (std::vector<std::tuple<int, double, float>>{{9, 0.0, 0.5f}, {9, 0.0, 2.0f}}));
}

TEST(ParameterChangeTransformProcessor, StateReadsBothListFormsAndKeepsTheFirstOfRepeats) {
  ParameterChangeTransformProcessor processor;
  // An empty table is written as an object, {}, and not as a list, so reading has to accept both
  // forms.
  EXPECT_EQ(text(processor.getState()), R"({"transforms":{},"version":"12.2.2"})");
  // Entries out of order, a repeated input index, a repeated x, a third
  // point element, lists written as objects and numbers written as texts.
  ASSERT_TRUE(processor.setState(bytes(R"({"transforms":[
      {"input_parameter_index":4,"transforms":{"b":{"output_parameter_index":6,
          "transform_curve":[[1,1],[0,0]]},"a":{"output_parameter_index":5,
          "transform_curve":{"p":[0,0.5,9],"q":[0,0.9]}}}},
      {"input_parameter_index":"2","transforms":[{"output_parameter_index":3,
          "transform_curve":[["0","1"]]}]},
      {"input_parameter_index":4,"transforms":[]}],"version":"12.2.2"})")));
  // Input indices come out ascending, 2 before 4, and the later empty entry for 4 does not replace
  // the first. Lists given as objects are read in key order, so "a" (output 5) precedes "b"
  // (output 6). In "a" both points have x = 0: the first wins with 0.5, and its third element 9 is
  // dropped. The points of "b" are sorted by x.
  EXPECT_EQ(text(processor.getState()),
            R"({"transforms":[{"input_parameter_index":2,"transforms":[{"output_parameter_index":3,)"
            R"("transform_curve":[[0.0,1.0]]}]},{"input_parameter_index":4,"transforms":[)"
            R"({"output_parameter_index":5,"transform_curve":[[0.0,0.5]]},)"
            R"({"output_parameter_index":6,"transform_curve":[[0.0,0.0],[1.0,1.0]]}]}],"version":"12.2.2"})");
  // The written state reads back to itself, and an empty table's too.
  ParameterChangeTransformProcessor copy;
  ASSERT_TRUE(copy.setState(processor.getState()));
  EXPECT_EQ(copy.getState(), processor.getState());
  // The copy holds transforms at this moment, so this also shows that an accepted state replaces
  // the table instead of adding to it.
  ASSERT_TRUE(copy.setState(ParameterChangeTransformProcessor().getState()));
  EXPECT_TRUE(copy.getTransforms().empty());
  // A state whose transforms are absent or null is accepted, unlike the wrongly typed ones in the
  // next test.
  for (const char* empty : {"", "{}", R"({"transforms":null})"}) {
    EXPECT_TRUE(copy.setState(bytes(empty))) << empty;
  }
}

TEST(ParameterChangeTransformProcessor, UnreadableStatesKeepTheOldTable) {
  Table table;
  // The old table sends index 0 to output 1, and the refused states below name output 2 where they
  // name one, so a half-applied state would show up in the points.
  table[0].push_back({1, curve({{0.0, 0.0}, {1.0, 10.0}})});
  ParameterChangeTransformProcessor processor(std::move(table));
  // This text stops just before the curve's value; each row adds a bad curve and the closing
  // brackets.
  const std::string entry = R"({"transforms":[{"input_parameter_index":0,"transforms":[{"output_parameter_index":2,"transform_curve":)";
  // Texts that hold numbers are readable, but "a" and "x" are not, nor is the fractional index
  // 1.5. An empty curve, a point with one number, and a missing output index or inner list are
  // refused as well.
  for (const std::string& bad :
       {entry + "5}]}]}", entry + "[]}]}]}", entry + "[[0]]}]}]}", entry + R"([["a",1]]}]}]})",
        entry + "[5]}]}]}", std::string(R"({"transforms":[{"input_parameter_index":"x","transforms":[]}]})"),
        std::string(R"({"transforms":[{"input_parameter_index":1.5,"transforms":[]}]})"),
        std::string(R"({"transforms":[{"input_parameter_index":1}]})"),
        std::string(R"({"transforms":[{"input_parameter_index":1,"transforms":[{"transform_curve":[[0,1]]}]}]})"),
        std::string(R"({"transforms":7})"), std::string(R"({"transforms":[3]})"), std::string("not json"),
        std::string("[1]"), std::string(R"({"transforms":"-"})")}) {
    EXPECT_FALSE(processor.setState(bytes(bad))) << bad;
    // The same processor goes through every row, so the old curve must still turn 0.5 into 5 after
    // each refusal.
    EXPECT_EQ(run(processor, {{0, 0.0, 0.5f}}),
              (std::vector<std::tuple<int, double, float>>{{1, 0.0, 5.0f}}))
        << bad;
  }
}

TEST(ParameterChangeTransformProcessor, FactoryBuildsItByNameAndFromSettings) {
  const auto loader = File::createSharedLocalFileLoader({});
  auto plain = ProcessorFactory::build("ParameterChangeTransform", loader);
  EXPECT_EQ(plain->getName(), "ParameterChangeTransform");
  EXPECT_EQ(text(plain->getState()), R"({"transforms":{},"version":"12.2.2"})");
  const std::string settings =
      R"({"transforms":[{"input_parameter_index":1,"transforms":[{"output_parameter_index":2,"transform_curve":[[0,0],[1,100]]}]}]})";
  auto built = std::dynamic_pointer_cast<ParameterChangeTransformProcessor>(
      ProcessorFactory::build("ParameterChangeTransform", settings, loader));
  // The factory returns a more general pointer, so a null cast here would mean it built another
  // type; the test must stop before using it.
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(run(*built, {{1, 0.0, 0.25f}}), (std::vector<std::tuple<int, double, float>>{{2, 0.0, 25.0f}}));
  // Transforms the processor cannot read leave it without any.
  auto unread = std::dynamic_pointer_cast<ParameterChangeTransformProcessor>(ProcessorFactory::build(
      "ParameterChangeTransform", std::string(R"({"transforms":[{"input_parameter_index":1}]})"), loader));
  // Settings with unreadable transforms still build a processor, only with an empty table, whereas
  // settings without the transforms key throw.
  EXPECT_TRUE(unread->getTransforms().empty());
  EXPECT_THROW(ProcessorFactory::build("ParameterChangeTransform", std::string("{}"), loader),
               std::invalid_argument);
  // From a state, as a graph description gives it.
  auto fromState = ProcessorFactory::build("ParameterChangeTransform", built->getState(), loader);
  EXPECT_EQ(fromState->getState(), built->getState());
}

TEST(ParameterChangeTransformProcessor, ProcessAllocatesNothing) {
  Table table;
  // Inputs 0 to 7 are watched and feed outputs 100 to 107. The input block below also changes 8 to
  // 15, which exercises the dropped case while allocations are counted.
  for (int i = 0; i < 8; ++i) table[i].push_back({i + 100, curve({{0.0, 1.0}, {1.0, 0.0}})});
  ParameterChangeTransformProcessor processor(std::move(table));
  Core::Block input(0, 0);
  for (int i = 0; i < 16; ++i) input.parameter_changes.addParameterChange({i, 1.0 * i, 0.1f});
  Core::Block output(0, 0);
  // The first pass may allocate while the output block grows to its working size, so it runs
  // before the counter starts.
  processor.process(input, output);
  kivo_test::AllocationCounter counter;
  for (int b = 0; b < 100; ++b) {
    // Clearing keeps points from piling up over the passes; the same block is reused so that its
    // storage can be too.
    output.clear();
    processor.process(input, output);
  }
  EXPECT_EQ(counter.stop(), 0u);
  // One queue per output index: the eight unwatched inputs leave none behind.
  EXPECT_EQ(output.parameter_changes.size(), 8u);
}

}  // namespace
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
