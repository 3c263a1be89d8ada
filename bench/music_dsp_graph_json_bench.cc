// Cost of reading graph description JSON. BM_BuildNodeFromJsonText builds a
// 50-node container (25 Gain and 25 Mixer nodes, 60 connections) from its
// text and reports ratio = its time / a bare nlohmann-json parse and dump of
// the same text, paired by kivo_bench::RunAgainstPeer (a build must answer a
// node, the peer a dump).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/peer_ratio.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/graph/node_factory.h"

namespace {

using namespace Quillmar::MusicDSP;
using nlohmann::json;

json Node(const std::string& id, bool gain) {
  json state = gain ? json{{"parameters", {{"Gain dB", -3.0}}}, {"version", "12.2.2"}}
                    : json{{"num_input_channels", 2}, {"num_output_channels", 2},
                           {"parameters", json::object()}, {"version", "12.2.2"}};
  return {{"version", "12.2.2"},
          {"node_id", id},
          {"node_type", "processor_node"},
          {"processor_name", gain ? "Gain" : "Mixer"},
          {"processor_state", state},
          {"ports", {{"input_audio_channels", {2}}, {"output_audio_channels", {2}}}}};
}

json Connection(const std::string& type, const std::string& up, const std::string& down) {
  return {{"port_type", type}, {"upstream_node_id", up}, {"upstream_port_index", 0},
          {"downstream_node_id", down}, {"downstream_port_index", 0}};
}

// A chain of 50 alternating nodes (49 audio connections) plus 11 MIDI
// connections skipping ahead.
std::string Description() {
  json nodes = json::array(), connections = json::array();
  for (int i = 0; i < 50; ++i) nodes.push_back(Node("n" + std::to_string(i), i % 2 == 0));
  for (int i = 1; i < 50; ++i) {
    connections.push_back(Connection("audio", "n" + std::to_string(i - 1), "n" + std::to_string(i)));
  }
  for (int i = 0; i < 11; ++i) {
    connections.push_back(
        Connection("midi", "n" + std::to_string(i * 4), "n" + std::to_string(i * 4 + 3)));
  }
  json graph = {{"version", "12.2.2"}, {"node_id", "graph"}, {"node_type", "graph_container_node"},
                {"nodes", nodes}, {"connections", connections},
                {"ports", {{{"port_direction", "output"}, {"port_type", "audio"}, {"port_index", 0},
                            {"internal_node_id", "n49"}, {"internal_node_port_index", 0}}}}};
  return graph.dump();
}

void BM_BuildNodeFromJsonText(benchmark::State& state) {
  const std::string text = Description();
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const auto loader = File::createSharedLocalFileLoader({});
  kivo_bench::RunAgainstPeer(
      state, [&] { return Graph::buildNodeFromJsonText(bytes, loader) != nullptr; },
      [&] { return !json::parse(text).dump().empty(); });
}
BENCHMARK(BM_BuildNodeFromJsonText)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
