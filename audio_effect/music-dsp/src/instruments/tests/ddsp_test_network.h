// A DDSP decoder network made in the test: the inputs "f0_scaled" and
// "ld_scaled" joined into two channels, a ReLU layer and a linear output
// layer of one amplitude, the harmonics and the noise magnitudes, with
// weights drawn from a fixed seed; its naive forward pass in double; and a
// resource loader that serves such files from memory by URI.
#pragma once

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

namespace ddsp_test {

struct DDSPTestNetwork {
  int hidden = 0;
  int outputs = 0;
  std::vector<float> w1, b1, w2, b2;  // row-major: one row per output
  std::string description;
  std::vector<std::uint8_t> weights;

  static DDSPTestNetwork make(int harmonics, int noiseMagnitudes, int hidden = 32,
                              unsigned seed = 85) {
    DDSPTestNetwork net;
    net.hidden = hidden;
    net.outputs = 1 + harmonics + noiseMagnitudes;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    auto fill = [&](std::vector<float>& v, std::size_t n, float scale) {
      v.resize(n);
      for (float& x : v) x = dist(rng) * scale;
      const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
      net.weights.insert(net.weights.end(), p, p + n * sizeof(float));
    };
    fill(net.w1, static_cast<std::size_t>(hidden) * 2, 2.0f);
    fill(net.b1, static_cast<std::size_t>(hidden), 0.5f);
    fill(net.w2, static_cast<std::size_t>(net.outputs) * hidden, 1.0f);
    fill(net.b2, static_cast<std::size_t>(net.outputs), 0.5f);
    // Inputs, then layers: name, sizes, flags, storage types of weights,
    // bias and output (4: float), bottoms, top.
    net.description =
        "2 3 0\n"
        "f0_scaled 1 1 1 1 4 0\n"
        "ld_scaled 1 1 1 1 4 0\n"
        "Concat features 2 f0_scaled ld_scaled features 4 0\n"
        "InnerProduct hidden " +
        std::to_string(hidden) +
        " 1 1 4 0 4 0 4 0 features hidden\n"
        "InnerProduct frame " +
        std::to_string(net.outputs) + " 1 0 4 0 4 0 4 0 hidden frame\n";
    return net;
  }

  // The output frame for one pair of inputs, accumulated in double.
  std::vector<double> reference(float f0Scaled, float loudnessScaled) const {
    const double x[2] = {f0Scaled, loudnessScaled};
    std::vector<double> h(static_cast<std::size_t>(hidden));
    for (int j = 0; j < hidden; ++j) {
      double s = b1[j];
      for (int k = 0; k < 2; ++k) s += static_cast<double>(w1[j * 2 + k]) * x[k];
      h[j] = s > 0.0 ? s : 0.0;
    }
    std::vector<double> y(static_cast<std::size_t>(outputs));
    for (int j = 0; j < outputs; ++j) {
      double s = b2[j];
      for (int k = 0; k < hidden; ++k) s += static_cast<double>(w2[j * hidden + k]) * h[k];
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

}  // namespace ddsp_test
