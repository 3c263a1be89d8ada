// Graph description JSON for tests of the layers that run music-DSP graphs:
// a Gain at some level into a Mixer, from 2 channels to 1 or 2.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kivotest {

// Builds the JSON text of a two-node graph from small pieces, one writing a processor node and one
// exposing port 0 of an inner node as a port of the graph. gainMixerGraph joins them: audio enters
// at the gain node, follows the single connection to the mixer and leaves there. Node ids tie the
// pieces together, so an id changed in the node list must change in the connection and the exposed
// ports too.
inline nlohmann::json processorNodeJson(const std::string& id, const std::string& name,
                                        nlohmann::json state, int inputs, int outputs) {
  return {{"version", "12.2.2"},
          {"node_id", id},
          {"node_type", "processor_node"},
          {"processor_name", name},
          {"processor_state", std::move(state)},
          {"ports", {{"input_audio_channels", {inputs}}, {"output_audio_channels", {outputs}}}}};
}

inline nlohmann::json exposedAudioPort(const std::string& direction, const std::string& node) {
  return {{"port_direction", direction},
          {"port_type", "audio"},
          {"port_index", 0},
          {"internal_node_id", node},
          {"internal_node_port_index", 0}};
}

// Gain at `db` into a 2 -> `outputs` Mixer.
inline std::string gainMixerGraph(double db, int outputs = 2) {
  const nlohmann::json gain = {{"parameters", {{"Gain dB", db}}}, {"version", "12.2.2"}};
  // The outputs value goes both into this state and into the mixer's port list below, so the two
  // agree; 1 gives a graph narrower than a stereo bus.
  const nlohmann::json mixer = {{"num_input_channels", 2},
                                {"num_output_channels", outputs},
                                {"parameters", nlohmann::json::object()},
                                {"version", "12.2.2"}};
  return nlohmann::json{
      {"version", "12.2.2"},
      {"node_id", "graph"},
      {"node_type", "graph_container_node"},
      {"nodes",
       {processorNodeJson("gain", "Gain", gain, 2, 2),
        processorNodeJson("mixer", "Mixer", mixer, 2, outputs)}},
      {"connections",
       {{{"port_type", "audio"},
         {"upstream_node_id", "gain"},
         {"upstream_port_index", 0},
         {"downstream_node_id", "mixer"},
         {"downstream_port_index", 0}}}},
      {"ports", {exposedAudioPort("input", "gain"), exposedAudioPort("output", "mixer")}}}
      .dump();
}

}  // namespace kivotest
