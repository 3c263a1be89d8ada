// Drives a graph built in tests the way a rendering context does: per block,
// sets the transport's block length, resets every node's processed flag,
// pulls one output port and moves the transport on.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "music_dsp/graph/host_transport.h"
#include "music_dsp/graph/i_node.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace Testing {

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
