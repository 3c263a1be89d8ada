// What the graph tests share: a driver that renders a graph the way a
// rendering context does, a Through node maker and the text of a thrown
// exception.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "music_dsp/graph/host_transport.h"
#include "music_dsp/graph/i_node.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/processors/through_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace Testing {

// The message of what the call throws, or "(no exception)".
inline std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// A Through processor node of that many channels under the id.
inline std::shared_ptr<ProcessorNode> throughNode(const std::string& id, int channels = 2) {
  auto node = std::make_shared<ProcessorNode>(
      std::make_shared<Processors::ThroughProcessor>(channels, channels));
  node->setId(id);
  return node;
}

// Per block: sets the transport's block length, resets every node's
// processed flag, pulls one output port and moves the transport on.
class GraphDriver {
 public:
  GraphDriver(std::vector<std::shared_ptr<INode>> nodes_, std::shared_ptr<INode> output_,
              double sampleRate, int maximumBlockLength)
      : nodes(std::move(nodes_)),
        output(std::move(output_)),
        transport(std::make_shared<HostTransport>()) {
    transport->sample_rate = sampleRate;
    transport->tempo = 120.0;
    for (auto& node : nodes) {
      node->setHostTransport(transport);
      node->prepare({sampleRate, maximumBlockLength});
    }
  }

  // One cycle of n samples; answers the pulled port.
  AudioPort& render(int n) {
    transport->block_length = n;
    for (auto& node : nodes) node->resetProcessedFlag();
    AudioPort& port = output->pullAudioPort(0);
    transport->advance(n);
    return port;
  }

  // Renders `total` samples in blocks whose lengths cycle through `lengths`,
  // appending channel `channel` of each block.
  std::vector<float> renderAll(std::size_t total, const std::vector<int>& lengths, int channel) {
    std::vector<float> out;
    out.reserve(total);
    for (std::size_t b = 0; out.size() < total; ++b) {
      const int n = lengths[b % lengths.size()];
      AudioPort& port = render(n);
      const float* samples = port.getChannelPointer(channel);
      out.insert(out.end(), samples, samples + n);
    }
    out.resize(total);
    return out;
  }

  std::vector<std::shared_ptr<INode>> nodes;
  std::shared_ptr<INode> output;
  std::shared_ptr<HostTransport> transport;
};

}  // namespace Testing
}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
