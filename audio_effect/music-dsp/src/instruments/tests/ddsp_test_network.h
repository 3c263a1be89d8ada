// A DDSP decoder network made in the test: the inputs "f0_scaled" and
// "ld_scaled" joined into two channels, a recurrent layer and a linear
// output layer of one amplitude, the harmonics and the noise magnitudes,
// with weights drawn from a fixed seed; its naive forward pass in double;
// a resource loader that serves such files from memory by URI; and a
// configuration and settings document for an effect around it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "music_dsp/core/in_memory_resource.h"
#include "music_dsp/file/i_resource_loader.h"
#include "music_dsp/file/resource_exceptions.h"
#include "music_dsp/instruments/ddsp_effect_config.h"

namespace ddsp_test {

struct DDSPTestNetwork {
  int hidden = 0;
  int outputs = 0;
  // Row-major, one row per output: the gates (reset, then update) and the
  // candidate over [inputs, state], their biases, then the output layer.
  std::vector<float> gates, candidate, gateBias, candidateBias, out, outBias;
  std::string description;
  std::vector<std::uint8_t> weights;

  static DDSPTestNetwork make(int harmonics, int noiseMagnitudes, int hidden = 16,
                              unsigned seed = 85) {
    DDSPTestNetwork net;
    net.hidden = hidden;
    net.outputs = 1 + harmonics + noiseMagnitudes;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    auto fill = [&](std::vector<float>& v, int n, float scale) {
      v.resize(static_cast<std::size_t>(n));
      for (float& x : v) x = dist(rng) * scale;
      const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
      net.weights.insert(net.weights.end(), p, p + v.size() * sizeof(float));
    };
    const int width = 2 + hidden;
    fill(net.gates, 2 * hidden * width, 1.0f);
    fill(net.candidate, hidden * width, 1.0f);
    fill(net.gateBias, 2 * hidden, 0.5f);
    fill(net.candidateBias, hidden, 0.5f);
    fill(net.out, net.outputs * hidden, 1.0f);
    fill(net.outBias, net.outputs, 0.5f);
    // Inputs (name, n h w c, float), then the layers: the two inputs joined
    // as channels, a one-direction GRU that carries its state from frame to
    // frame, and a linear layer of float weights whose output is the frame.
    const std::string h = std::to_string(hidden);
    net.description =
        "2 3 0\n"
        "f0_scaled 1 1 1 1 4 0\n"
        "ld_scaled 1 1 1 1 4 0\n"
        "Concat features 2 f0_scaled ld_scaled features 4 0\n"
        "GRU state " +
        h +
        " 0 1 tanh sigmoid 0 0 4 0 0 0 0 0 features state\n"
        "InnerProduct frame " +
        std::to_string(net.outputs) + " 1 0 4 0 4 0 4 0 state frame\n";
    return net;
  }

  // The network's recurrent state in double, zero at the start.
  std::vector<double> freshState() const {
    return std::vector<double>(static_cast<std::size_t>(hidden), 0.0);
  }

  // The output frame for one pair of inputs, accumulated in double; the
  // state carries over to the next frame.
  std::vector<double> reference(float f0Scaled, float loudnessScaled,
                                std::vector<double>& state) const {
    const int width = 2 + hidden;
    std::vector<double> cat = {f0Scaled, loudnessScaled};
    cat.insert(cat.end(), state.begin(), state.end());
    auto sigmoid = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
    auto row = [&](const std::vector<float>& w, int j, const std::vector<double>& x) {
      double s = 0.0;
      for (int k = 0; k < width; ++k) s += static_cast<double>(w[j * width + k]) * x[k];
      return s;
    };
    std::vector<double> gated = {f0Scaled, loudnessScaled};
    for (int k = 0; k < hidden; ++k) {
      gated.push_back(sigmoid(row(gates, k, cat) + gateBias[k]) * state[k]);
    }
    for (int k = 0; k < hidden; ++k) {
      const double z = sigmoid(row(gates, hidden + k, cat) + gateBias[hidden + k]);
      const double n = std::tanh(row(candidate, k, gated) + candidateBias[k]);
      state[k] = z * state[k] + (1.0 - z) * n;
    }
    std::vector<double> y(static_cast<std::size_t>(outputs));
    for (int j = 0; j < outputs; ++j) {
      double s = outBias[j];
      for (int k = 0; k < hidden; ++k) s += static_cast<double>(out[j * hidden + k]) * state[k];
      y[j] = s;
    }
    return y;
  }
};

// Serves its entries by URI and records the order of requests; an unknown
// URI throws the loader's missing-resource exception.
class MemoryLoader : public Quillmar::MusicDSP::File::IResourceLoader {
 public:
  void add(const std::string& uri, std::vector<std::uint8_t> bytes) {
    entries[uri] = std::move(bytes);
  }
  void add(const std::string& uri, const std::string& text) {
    entries[uri] = std::vector<std::uint8_t>(text.begin(), text.end());
  }
  std::unique_ptr<Quillmar::MusicDSP::File::IResource> load(const std::string& uri) override {
    requested.push_back(uri);
    const auto found = entries.find(uri);
    if (found == entries.end()) {
      throw Quillmar::MusicDSP::File::MissingResourceException("no resource at " + uri);
    }
    return std::make_unique<Quillmar::MusicDSP::File::InMemoryResource>(found->second, uri);
  }

  std::vector<std::string> requested;

 private:
  std::map<std::string, std::vector<std::uint8_t>> entries;
};

// A loader holding the network under "layers.txt" and "weights.bin", and the
// decoder description that names them.
inline std::string serveNetwork(const DDSPTestNetwork& net, MemoryLoader& loader) {
  loader.add("layers.txt", net.description);
  loader.add("weights.bin", net.weights);
  return R"({"implementation":"ferrolin","build_settings":{"model_file_uris":)"
         R"({"layers":"layers.txt","weights":"weights.bin"}}})";
}

// A 16 kHz model at 250 frames per second, as a trained one would be, with
// the detectors and smoothers at everyday settings.
inline Quillmar::MusicDSP::Instruments::DDSPEffect::DDSPEffectConfig effectConfig(
    int harmonics = 60, int noiseMagnitudes = 65) {
  Quillmar::MusicDSP::Instruments::DDSPEffect::DDSPEffectConfig c{};
  c.model_input_amp_compensation_db = 6.0f;
  c.model_training_frames_per_second = 250.0f;
  c.model_training_frame_size = 64;
  c.model_num_harmonics = harmonics;
  c.model_num_noise_mags = noiseMagnitudes;
  c.model_noise_mags_bias = -5.0f;
  c.amp_detector_envelope_time_constant_ms = 10.0f;
  c.pitch_detector_frame_size = 1024;
  c.pitch_detector_hop_size = 256;
  c.pitch_detector_smoothing_time_constant_ms = 10.0f;
  c.harmonic_synth_inputs_smoothing_time_constant_ms = 20.0f;
  c.synths_output_gains_smoothing_time_constant_ms = 50.0f;
  return c;
}

// The settings document of an effect with that configuration around the
// network served by serveNetwork; a rate above 0 asks for the downsampled
// variant at that internal rate.
inline std::string effectSettings(
    const Quillmar::MusicDSP::Instruments::DDSPEffect::DDSPEffectConfig& config,
    const std::string& decoder, double internalRate = 0.0) {
  std::string text = "{\"ddsp_effect_config\":" +
                     Quillmar::MusicDSP::Instruments::DDSPEffect::writeDDSPEffectConfig(config) +
                     ",\"ddsp_decoder\":" + decoder;
  if (internalRate > 0.0) {
    text += ",\"use_resampled_ddsp_effect\":true,\"resampled_internal_sample_rate\":" +
            std::to_string(internalRate);
  }
  return text + "}";
}

}  // namespace ddsp_test
