// The "vad" test stream for stream-executor tests and benchmarks: a
// "VadModel" container whose parameters set up a small log-mel front end
// (256-sample windows every 160 samples, 16 bands at 16 kHz) and whose
// network is a 1-D convolution over 5 mel frames every 2 frames, giving 2
// values per window; test audio; and the same two nodes run by a Pipeline
// on one thread, the reference a stream must reproduce. Header-only; tests
// and benchmarks only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/pipeline/feature_node.h"
#include "kivo_engine/src/pipeline/model_node.h"
#include "kivo_engine/src/pipeline/pipeline.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo_test {

constexpr int kStreamRate = 16000;
constexpr int kStreamFft = 256;
constexpr int kStreamHop = 160;  // 10 ms
constexpr int kStreamMel = 16;
constexpr int kStreamWindow = 5;     // mel frames per network run
constexpr int kStreamFeatShift = 2;  // mel frames between runs
constexpr int kStreamOutputs = 2;    // values per output frame

inline const Conv1dNetwork& StreamNetwork() {
  static const Conv1dNetwork net =
      MakeConv1dNetwork(kStreamWindow, kStreamMel, kStreamWindow, kStreamOutputs, 53);
  return net;
}

inline std::string StreamModelXml(const std::string& task_type) {
  const std::string params =
      "<fft_len>" + std::to_string(kStreamFft) + "</fft_len><frame_shift>" +
      std::to_string(kStreamHop) + "</frame_shift><mel_dim>" + std::to_string(kStreamMel) +
      "</mel_dim><sample_rate>" + std::to_string(kStreamRate) +
      "</sample_rate><input_node_name>data</input_node_name>"
      "<output_node_name>conv</output_node_name><input_shape>1 " +
      std::to_string(kStreamWindow) + " " + std::to_string(kStreamMel) +
      "</input_shape><output_shape>1 1 " + std::to_string(kStreamOutputs) +
      "</output_shape><feat_shift>" + std::to_string(kStreamFeatShift) + "</feat_shift>";
  return ModelXml("VadModel", "ferrolin", task_type, params);
}

// The sealed container, for KIVOEngineCreateFromBuffer.
inline std::string StreamModelContainer(const std::string& task_type) {
  return BuildModelContainer(StreamModelXml(task_type), StreamNetwork().description,
                             StreamNetwork().weights);
}

// The same model built directly, for the one-thread reference.
inline std::shared_ptr<kivo::BasicModel> StreamModel() {
  const std::string text = BuildModelPack({{"model",
                                            {{"xml", StreamModelXml("vad_model_stream_mobile")},
                                             {"config", StreamNetwork().description},
                                             {"model", StreamNetwork().weights}}}});
  const kivo::ModelPack pack(text);
  auto model = std::make_shared<kivo::BasicModel>();
  if (model->Init(*pack.FindSubmodel("model")) != 0) return nullptr;
  return model;
}

// Tone bursts over a little noise: frames that differ from one another.
inline std::vector<float> StreamAudio(size_t samples, uint32_t seed = 11) {
  std::vector<float> audio = RandomFloats(samples, seed, 0.02f);
  for (size_t n = 0; n < samples; ++n) {
    const double t = static_cast<double>(n) / kStreamRate;
    const bool burst = (n / 4000) % 2 == 1;
    if (burst) audio[n] += static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 440.0 * t));
  }
  return audio;
}

// The stream's output frames as the same nodes give them on one thread:
// the audio pushed in blocks of `block` samples, a pass after each, then
// the flush. Empty when something refuses.
inline std::vector<float> OneThreadReference(const std::vector<float>& audio, int block) {
  const std::shared_ptr<kivo::BasicModel> model = StreamModel();
  if (model == nullptr) return {};
  kivo::Pipeline p;
  if (!p.InsertNode(std::make_shared<kivo::MelFeatureNode>("audio_feature_mel", model),
                    {{"source", 0}}, 50) ||
      !p.InsertNode(std::make_shared<kivo::ModelNode>("vad_ferrolin", model),
                    {{"audio_feature_mel", 0}}, 20) ||
      !p.Finalize(100)) {
    return {};
  }
  kivo::OutputStaging staging;
  staging.capacity = 100 * kStreamOutputs;
  staging.data = std::make_unique<float[]>(static_cast<size_t>(staging.capacity));
  std::vector<float> out;
  const auto drain = [&] {
    while (p.GetOutput("vad_ferrolin", 0, &staging) && staging.frames > 0) {
      out.insert(out.end(), staging.data.get(),
                 staging.data.get() + staging.frames * kStreamOutputs);
    }
  };
  for (size_t at = 0; at < audio.size(); at += static_cast<size_t>(block)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), audio.size() - at));
    while (p.PushInput(0, audio.data() + at, n, 1) == kivo::kPipelineBufferFull) {
      p.Process();
      drain();
    }
    p.Process();
    drain();
  }
  p.Flush();
  drain();
  return out;
}

}  // namespace kivo_test
