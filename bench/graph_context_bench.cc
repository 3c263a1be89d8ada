// Cost of a graph context through the C interface: one second of 48 kHz
// stereo in 512-sample blocks through identify 101 ("Gain") and
// KIVOCoreProcess, against the "Gain" processor called directly on the same
// blocks. ratio = the C interface's time / the direct processor's time, so it
// is the price of the interface, the context and the graph together.
//
// BM_GraphContextMemory: the heap a "Gain" graph context (identify 101)
// holds once created and prepared for 512-sample blocks at 48 kHz
// (context_kb, counted by the allocator), made and freed once per
// iteration.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <vector>

#include "bench/peer_ratio.h"
#include "kivocore/kivo_core.h"
#include "music_dsp/core/block.h"
#include "music_dsp/processors/gain_processor.h"

namespace {

using namespace Quillmar::MusicDSP;

constexpr int kBlock = 512;
constexpr int kRate = 48000;
constexpr int kBlocksPerSecond = kRate / kBlock;

// A "Gain" graph context prepared for kBlock-sample blocks at kRate, or
// null with the benchmark stopped with the reason.
KIVOCoreHandle PreparedGainContext(benchmark::State& state) {
  KIVOCoreHandle handle = nullptr;
  if (KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Gain, nullptr) != 0) {
    state.SkipWithError("no Gain graph context");
    return nullptr;
  }
  audioProcessorPrepareParameter prepare{kRate, kBlock};
  property prop{0, KIVOCorePropertyId_Prepare, 0, &prepare, sizeof prepare};
  if (KIVOCoreSetProperty(handle, KIVOCorePropertyId_Prepare, &prop) != 0) {
    KIVOCoreDestroyHandle(handle);
    state.SkipWithError("prepare refused");
    return nullptr;
  }
  return handle;
}

void BM_GraphContextGainAgainstProcessor(benchmark::State& state) {
  std::vector<std::vector<float>> in(2, std::vector<float>(kBlock));
  std::vector<std::vector<float>> out(2, std::vector<float>(kBlock));
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kBlock; ++i) in[c][i] = std::sin(0.01f * i + c);
  }
  float* inPointers[2] = {in[0].data(), in[1].data()};
  float* outPointers[2] = {out[0].data(), out[1].data()};
  audioBuffer inBuffer{2, kBlock, 0, inPointers};
  audioBuffer outBuffer{2, kBlock, 0, outPointers};
  audioBlock inBlock{KIVOCoreDataType_AudioBuffer, 1, &inBuffer};
  audioBlock outBlock{KIVOCoreDataType_AudioBuffer, 1, &outBuffer};

  KIVOCoreHandle handle = PreparedGainContext(state);
  if (handle == nullptr) return;

  Processors::GainProcessor gain;
  gain.prepare({static_cast<double>(kRate), kBlock});
  Core::Block direct(2, kBlock);
  Core::Block result(2, kBlock);
  direct.setNumSamples(kBlock);
  result.setNumSamples(kBlock);
  for (int c = 0; c < 2; ++c) std::copy(in[c].begin(), in[c].end(), direct.audio.getWritePointer(c, 0));

  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        for (int b = 0; b < kBlocksPerSecond; ++b) {
          if (KIVOCoreProcess(handle, &inBlock, &outBlock) != 0) return false;
        }
        benchmark::DoNotOptimize(out[0][0]);
        return true;
      },
      [&] {
        for (int b = 0; b < kBlocksPerSecond; ++b) gain.process(direct, result);
        benchmark::DoNotOptimize(result.audio.getReadPointer(0, 0)[0]);
      });
  KIVOCoreDestroyHandle(handle);
}
BENCHMARK(BM_GraphContextGainAgainstProcessor)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GraphContextMemory(benchmark::State& state) {
  double kb = 0.0;
  for (auto _ : state) {
    const std::size_t before = mallinfo2().uordblks;
    KIVOCoreHandle handle = PreparedGainContext(state);
    if (handle == nullptr) return;
    kb = static_cast<double>(mallinfo2().uordblks - before) / 1024.0;
    KIVOCoreDestroyHandle(handle);
  }
  state.counters["context_kb"] = kb;
}
BENCHMARK(BM_GraphContextMemory)->Unit(benchmark::kMillisecond);

}  // namespace
