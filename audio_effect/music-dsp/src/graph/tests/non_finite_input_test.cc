// A sample that is not finite, or beyond 96 dB over full scale, enters every
// processor node as silence: over every processor the factory knows, a block
// holding NaN, +-Inf or +-3.4e38 leaves every later block finite and equal
// to what the same stream with those samples silenced gives. The largest
// magnitude that does pass may be loud, but never poisons later blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../processors/tests/graph_test_processors.h"
#include "graph_test_utilities.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/processors/processor_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kBlocks = 40;
constexpr int kBadBlock = 10;
const int kBadOffsets[] = {0, 17, 100, 128, 200, 255};

// Two tones and a slow swell, peaking near 0.6.
std::vector<float> signal() {
  std::vector<float> x(static_cast<std::size_t>(kBlock * kBlocks));
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double swell = 0.5 * (1.0 - std::cos(2.0 * M_PI * 3.0 * t));
    x[i] = static_cast<float>(
        swell * (0.4 * std::sin(2.0 * M_PI * 220.0 * t) + 0.2 * std::sin(2.0 * M_PI * 1870.0 * t)));
  }
  return x;
}

// Every output sample of the processor, channel after channel per block,
// with the stream fed to every input channel.
std::vector<float> run(const std::string& name, const std::vector<float>& input) {
  auto processor = Processors::ProcessorFactory::build(name, std::vector<std::string>{});
  auto node = std::make_shared<ProcessorNode>(processor);
  std::vector<std::shared_ptr<INode>> nodes{node};
  const int inputs = processor->getNumInputChannels();
  if (inputs > 0) {
    auto source = std::make_shared<ProcessorNode>(
        std::make_shared<Processors::Testing::SignalSourceProcessor>(inputs, input));
    node->addUpstreamAudioConnection({source, 0, 0});
    nodes.insert(nodes.begin(), source);
  }
  Testing::GraphDriver driver(nodes, node, kRate, kBlock);
  std::vector<float> out;
  if (node->getNumberOfOutputAudioPorts() == 0) return out;
  for (int b = 0; b < kBlocks; ++b) {
    const AudioPort& port = driver.render(kBlock);
    for (int c = 0; c < port.getNumChannels(); ++c) {
      const float* samples = port.getChannelPointer(c);
      out.insert(out.end(), samples, samples + kBlock);
    }
  }
  return out;
}

struct BadValues {
  const char* what;
  std::vector<float> values;  // placed at kBadOffsets in turn
  bool takenAsSilence;
};

TEST(NonFiniteProcessorInput, BadSamplesSpoilNoLaterBlockOfAnyProcessor) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const BadValues rows[] = {
      {"NaN and infinities", {nan, inf, -inf, nan, -inf, inf}, true},
      {"+-3.4e38", {3.4e38f, -3.4e38f, 3.4e38f, -3.4e38f, 3.4e38f, -3.4e38f}, true},
      {"+-65536, the largest magnitude let in",
       {65536.0f, -65536.0f, 65536.0f, -65536.0f, 65536.0f, -65536.0f},
       false},
  };
  const std::vector<float> clean = signal();
  std::vector<float> silenced = clean;
  for (const int offset : kBadOffsets)
    silenced[static_cast<std::size_t>(kBadBlock * kBlock + offset)] = 0.0f;
  for (const std::string& name : Processors::ProcessorFactory::names()) {
    const std::vector<float> expected = run(name, silenced);
    // Processors that draw random numbers differ from run to run; for
    // them only finiteness is asked.
    const bool repeatable = run(name, silenced) == expected;
    for (const BadValues& row : rows) {
      SCOPED_TRACE(name + ", " + row.what);
      std::vector<float> bad = clean;
      for (std::size_t k = 0; k < std::size(kBadOffsets); ++k) {
        bad[static_cast<std::size_t>(kBadBlock * kBlock + kBadOffsets[k])] = row.values[k];
      }
      const std::vector<float> got = run(name, bad);
      ASSERT_EQ(got.size(), expected.size());
      const std::size_t perBlock = got.size() / kBlocks;
      std::size_t nonFinite = 0, differing = 0;
      for (std::size_t i = (kBadBlock + 1) * perBlock; i < got.size(); ++i) {
        if (!std::isfinite(got[i])) ++nonFinite;
        if (got[i] != expected[i]) ++differing;
      }
      EXPECT_EQ(nonFinite, 0u);
      if (row.takenAsSilence && repeatable) {
        EXPECT_EQ(differing, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
