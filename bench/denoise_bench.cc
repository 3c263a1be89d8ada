// A stereo denoise handle (identify 308, 48 kHz, channels apart) over a
// 512 -> 512 test network: seconds of audio per second of processing
// (realtime_factor), and the share of the time spent outside the model
// (resampling both ways, rings, mix, the executor round trip).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/decoder/ferrolin_decoder.h"
#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/scoped_model_creator.h"
#include "kivo_engine/src/testing/test_network.h"
#include "kivocore/kivo_core.h"

namespace {

// Seconds spent in Forward, summed over calls. The engine builds the model through the creator
// hook and the benchmark never holds a pointer to it, so the figure travels through this variable:
// zeroed just before the timed loop, read after it.
double g_modelSeconds = 0;

class DenoiseBenchModel : public kivo::BasicModel {
 public:
  int Forward(const std::vector<kivo::Tensor>& inputs, std::vector<kivo::Tensor>* outputs,
              kivo::BaseContext*) override {
    // No decoder or no input gives the non-zero status 461 and adds nothing to the model time.
    if (decoder_ == nullptr || inputs.empty()) return 461;
    const auto start = std::chrono::steady_clock::now();
    // The input goes in flat, as one dimension of ElementCount() values named "data"; the values
    // of "fc1" come back in results_[0].
    const int status = decoder_->Forward(
        {kivo::NamedTensor("data", {inputs[0].ElementCount()}, inputs[0].Data(), 0)}, {"fc1"},
        &results_);
    if (status == 0) {
      outputs->emplace_back(
          kivo::TensorDims::FromVector({static_cast<int64_t>(results_[0].size())}), 0,
          results_[0].data());
    }
    // Added for a failed decode too, and building the output tensor counts as model time.
    g_modelSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status;
  }

 private:
  // A member, so the values behind the output tensor's pointer are still there after Forward
  // returns, until the next call decodes into them.
  std::vector<std::vector<float>> results_;
};

void BM_DenoiseStereo48kSeparateChannels(benchmark::State& state) {
  // The name must match the one given to ModelXml below. Declared before the handle, the hook
  // stays in place until the function returns, after the handle is destroyed.
  kivo_test::ScopedModelCreator hook("DenoiseBenchModel",
                                     kivo_test::CreatorOf<DenoiseBenchModel>());
  const kivo_test::DenseNetwork net = kivo_test::MakeDenseNetwork({512, 512}, 11);
  const std::string container = kivo_test::BuildModelContainer(
      kivo_test::ModelXml("DenoiseBenchModel", "ferrolin", "", "<frame_shift>512</frame_shift>"),
      net.description, net.weights);
  const int32_t block = 480;
  // Holds a bare pointer into container, which therefore has to stay unchanged while the handle is
  // created.
  executorContextCreateParameter p = {48000, block, container.data(),
                                      static_cast<int32_t>(container.size()), 2};
  KIVOCoreHandle handle = nullptr;
  if (KIVOCoreCreateHandleByIdentify(&handle, static_cast<KIVOCoreIdentify>(308), &p) != 0) {
    return state.SkipWithError("denoise handle not created");
  }
  float mode = 1.0f;
  property modeProperty = {0, 1402, 0, &mode, sizeof mode};
  if (KIVOCoreSetProperty(handle, static_cast<KIVOCorePropertyId>(1400), &modeProperty) != 0) {
    KIVOCoreDestroyHandle(handle);
    return state.SkipWithError("mode not set");
  }
  std::vector<float> left(block), right(block), outLeft(block), outRight(block);
  // Two different tones, so the channels carry different data.
  for (int32_t k = 0; k < block; ++k) {
    left[k] = 0.5f * std::sin(0.05f * k);
    right[k] = 0.5f * std::sin(0.031f * k);
  }
  float* in[2] = {left.data(), right.data()};
  float* out[2] = {outLeft.data(), outRight.data()};
  audioBuffer inBuffer = {2, static_cast<uint32_t>(block), 0, in};
  audioBuffer outBuffer = {2, static_cast<uint32_t>(block), 0, out};
  audioBlock inBlock = {KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
  audioBlock outBlock = {KIVOCoreDataType_AudioBuffer, 1, &outBuffer};
  // 48000 / 480 = 100 calls, which makes one iteration exactly one second of audio; the realtime
  // factor below relies on it.
  const int blocksPerSecond = 48000 / block;
  g_modelSeconds = 0;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < blocksPerSecond; ++b) {
      if (KIVOCoreProcess(handle, &inBlock, &outBlock) != 0) {
        KIVOCoreDestroyHandle(handle);
        return state.SkipWithError("process failed");
      }
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(outLeft.data());
  }
  KIVOCoreDestroyHandle(handle);
  const double seconds = static_cast<double>(state.iterations());
  state.counters["realtime_factor"] = total > 0 ? seconds / total : 0;
  // With total 0.5 s and 0.4 s of it in the model, the share is 0.2.
  state.counters["outside_model_share"] = total > 0 ? (total - g_modelSeconds) / total : 0;
}
BENCHMARK(BM_DenoiseStereo48kSeparateChannels)->Unit(benchmark::kMillisecond);

}  // namespace
