// The "vad" energy test model: a "VadModel" container whose stream runs a
// 16-band log-mel front end (512-point windows every 10 ms at 16 kHz) and a
// network that takes one mel frame per step: its mean log band energy
// through an InnerProduct of fixed weights and a sigmoid, so that a frame
// reads as speech (above 0.5) when its mean log-mel exceeds a threshold.
// One probability per 10 ms frame, as a voice-activity model gives.
// Header-only; tests and benchmarks only.
#pragma once

#include <string>
#include <vector>

#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo_test {

constexpr int kEnergyMelBands = 16;

struct EnergyNetwork {
  std::string description;
  std::string weights;
};

// probability = sigmoid(gain * (mean log-mel - threshold)).
inline EnergyNetwork MakeEnergyNetwork(float threshold, float gain = 4.0f) {
  EnergyNetwork net;
  net.description = "1 2 0\ndata 1 1 1 " + std::to_string(kEnergyMelBands) +
                    " 4 0\nInnerProduct fc1 1 1 0 4 0 4 0 4 0 data fc1\nSigmoid prob fc1 prob\n";
  AppendFloats(&net.weights,
               std::vector<float>(kEnergyMelBands, gain / static_cast<float>(kEnergyMelBands)));
  AppendFloats(&net.weights, {-gain * threshold});
  return net;
}

inline std::string EnergyModelXml(const std::string& task_type) {
  const std::string params =
      "<fft_len>512</fft_len><frame_shift>160</frame_shift><mel_dim>" +
      std::to_string(kEnergyMelBands) +
      "</mel_dim><sample_rate>16000</sample_rate><input_node_name>data</input_node_name>"
      "<output_node_name>prob</output_node_name><input_shape>1 1 " +
      std::to_string(kEnergyMelBands) +
      "</input_shape><output_shape>1 1 1</output_shape><feat_shift>1</feat_shift>";
  return ModelXml("VadModel", "ferrolin", task_type, params);
}

// The sealed container, for an extractor's loadModel.
inline std::string EnergyVadContainer(float threshold,
                                      const std::string& task_type = "vad_model_stream_mobile") {
  const EnergyNetwork net = MakeEnergyNetwork(threshold);
  return BuildModelContainer(EnergyModelXml(task_type), net.description, net.weights);
}

}  // namespace kivo_test
