// The DDSP decoder on the in-house inference runtime: a network with the
// inputs "f0_scaled" and "ld_scaled", one frame per run, whose last layer's
// output is the decoder output. Written over the runtime type, so the same
// decoder runs on ferrolin::Thrustor and on stand-ins in tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common_util/span.h"
#include "ferrolin/core/thrustor.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/file/i_resource_loader.h"
#include "music_dsp/instruments/ddsp_settings.h"
#include "music_dsp/instruments/i_ddsp_decoder.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

// What the decoder asks of a runtime, in one place. The runtime offers
// Thrustor's Init, GetOutput, GetLastOutput, Forward and the static
// ResetStates; the views it hands out are turned into float spans here,
// empty for a missing blob, a blob without elements or one that is not
// stored as float.
template <typename Runtime>
struct DDSPFerrolinUtilities {
  // 0 when the network was built from the description text and weights.
  int init(Runtime& runtime, const std::vector<std::uint8_t>& layers,
           const std::vector<std::uint8_t>& weights) const {
    // A network without weights still needs a buffer to point at.
    static const std::uint8_t kNoWeights[1] = {0};
    const std::string description(layers.begin(), layers.end());
    return runtime.Init(description, weights.empty() ? kNoWeights : weights.data(),
                        static_cast<std::int64_t>(weights.size()), {});
  }
  kivocore::span<float> input(Runtime& runtime, const std::string& name) const {
    return floats(runtime.GetOutput(name));
  }
  kivocore::span<float> lastOutput(Runtime& runtime) const {
    return floats(runtime.GetLastOutput());
  }
  int forward(Runtime& runtime) const { return runtime.Forward(); }
  void resetStates(Runtime& runtime) const { Runtime::ResetStates(&runtime); }

  static kivocore::span<float> floats(const ferrolin::BlobView& view) {
    constexpr std::int32_t kFloat = 4;
    // Far above any decoder layer; keeps the product of four dimensions
    // from overflowing.
    constexpr std::int64_t kMaxElements = std::int64_t{1} << 28;
    if (view.data == nullptr || view.data_type != kFloat) return {};
    std::int64_t count = 1;
    for (const std::int32_t d : {view.n, view.w, view.h, view.c}) {
      if (d <= 0) return {};
      count *= d;
      if (count > kMaxElements) return {};
    }
    return {static_cast<float*>(view.data), static_cast<std::size_t>(count)};
  }
};

template <typename Runtime, typename Utilities>
class DDSPFerrolinDecoder final : public IDDSPDecoder {
 public:
  // Takes the views of the two inputs and of the last output from the
  // initialised runtime, once: nothing reshapes the network afterwards.
  // Throws std::runtime_error when one of them is missing or empty.
  DDSPFerrolinDecoder(std::unique_ptr<Runtime> runtime_, Utilities utilities_,
                      std::string settingsText_)
      : runtime(std::move(runtime_)),
        utilities(std::move(utilities_)),
        settingsText(std::move(settingsText_)) {
    if (!runtime) throw std::runtime_error("DDSPFerrolinDecoder given no runtime");
    pitchInput = utilities.input(*runtime, "f0_scaled");
    loudnessInput = utilities.input(*runtime, "ld_scaled");
    output = utilities.lastOutput(*runtime);
    if (pitchInput.empty()) throw std::runtime_error(missing("float input blob `f0_scaled`"));
    if (loudnessInput.empty()) throw std::runtime_error(missing("float input blob `ld_scaled`"));
    if (output.empty()) throw std::runtime_error(missing("float output"));
  }

  int getOutputSize() override { return static_cast<int>(output.size()); }

  bool decode(float f0Scaled, float loudnessScaled, kivocore::span<float> destination) override {
    pitchInput[0] = f0Scaled;
    loudnessInput[0] = loudnessScaled;
    const int status = utilities.forward(*runtime);
    std::copy_n(output.data(), std::min(output.size(), destination.size()), destination.data());
    return status == 0;
  }

  void reset() override { utilities.resetStates(*runtime); }

  std::string getState() override {
    nlohmann::json state = nlohmann::json::object();
    state["implementation"] = "ferrolin";
    state["build_settings"] = parseJsonText(settingsText);
    return dumpJson(state);
  }

 private:
  static std::string missing(const std::string& what) {
    return "the network has no " + what + " with elements";
  }

  const std::unique_ptr<Runtime> runtime;
  const Utilities utilities;
  kivocore::span<float> pitchInput;
  kivocore::span<float> loudnessInput;
  kivocore::span<float> output;
  const std::string settingsText;
};

// Builds the decoder of a "ddsp_decoder" description on the given runtime
// type; DDSPEffectFactory::buildDDSPDecoder is this for ferrolin::Thrustor.
template <typename Runtime, typename Utilities = DDSPFerrolinUtilities<Runtime>>
std::unique_ptr<IDDSPDecoder> buildDDSPFerrolinDecoder(const std::string& text,
                                                       File::IResourceLoader& loader) {
  const nlohmann::json settings = parseJsonText(text);
  const std::string implementation = DDSPSettings::requireString(settings, "implementation");
  if (implementation != "ferrolin") {
    throw std::invalid_argument(
        "DDSPEffectFactory::buildDDSPDecoder given unrecognised decoder implementation type `" +
        implementation + "` in build settings: " + dumpJson(settings));
  }
  const nlohmann::json buildSettings = DDSPSettings::requireJson(settings, "build_settings");
  try {
    const nlohmann::json uris = DDSPSettings::requireJson(buildSettings, "model_file_uris");
    const std::string weightsUri = DDSPSettings::requireString(uris, "weights");
    const std::string layersUri = DDSPSettings::requireString(uris, "layers");
    const std::vector<std::uint8_t> weights = loader.load(weightsUri)->getData();
    const std::vector<std::uint8_t> layers = loader.load(layersUri)->getData();
    // No thread count is set: the network runs on the audio thread.
    auto runtime = std::make_unique<Runtime>();
    Utilities utilities;
    if (utilities.init(*runtime, layers, weights) != 0) {
      throw std::runtime_error("the network could not be built from `" + layersUri + "` and `" +
                               weightsUri + "`");
    }
    return std::make_unique<DDSPFerrolinDecoder<Runtime, Utilities>>(
        std::move(runtime), std::move(utilities), dumpJson(buildSettings));
  } catch (const std::exception& e) {
    throw std::invalid_argument(
        "DDSPEffectFactory failed to build DDSPFerrolinDecoder from "
        "settings: `" +
        dumpJson(buildSettings) + "`. " + "Error: " + e.what());
  }
}

extern template class DDSPFerrolinDecoder<ferrolin::Thrustor,
                                          DDSPFerrolinUtilities<ferrolin::Thrustor>>;

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
