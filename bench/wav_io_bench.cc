// Reading and writing 10 minutes of 48 kHz stereo 24-bit WAV: WavInput and
// WavOutput against libsndfile on the same file (ratio = our time /
// libsndfile's), and a plain memcpy of the same number of bytes (the
// memory-bandwidth ceiling). Files live in a scratch folder removed at exit.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_format.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_input.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_output.h"
#include "bench/peer_ratio.h"

namespace {

// Times WAV reading and writing block by block, through float samples and through raw bytes, on a
// signal whose size is fixed by the constants below. The readers share one source file that
// SourceFile() writes on first use, while the writers create their own outputs in the same folder.
// The float paths run side by side with libsndfile through RunAgainstPeer; the raw paths and the
// memcpy run alone. Throughput is reported throughout in bytes of 24-bit audio, so the figures
// compare directly.
constexpr int32_t kRate = 48000;
constexpr int32_t kChannels = 2;
// The 64-bit type carries into the products below: 28,800,000 frames of 6 bytes give 172,800,000
// data bytes.
constexpr int64_t kFrames = int64_t{10} * 60 * kRate;
constexpr int64_t kFrameBytes = 3 * kChannels;
constexpr int64_t kDataBytes = kFrames * kFrameBytes;
constexpr int32_t kBlockFrames = 4096;

// Every file lives in one folder of this run's own, removed at exit.
std::string BenchPath(const char* name) {
  // Function-local static: the folder is created by the first call and destroyed at exit, so paths
  // handed out stay usable for the whole run.
  static const kivo_bench::ScratchFolder folder;
  return folder.file(name);
}

std::vector<float> Block() {
  std::vector<float> block(static_cast<size_t>(kBlockFrames) * kChannels);
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
  return block;
}

// The file every read benchmark reads, written once.
const std::string& SourceFile() {
  // The static initialiser runs once, so whichever read benchmark comes first triggers the writing
  // and later calls get the stored path.
  static const std::string path = [] {
    const std::string p = BenchPath("kivo_wav_bench_source.wav");
    WavOutput output(p.c_str(), kRate, kChannels, kWavFormatPcm24, nullptr);
    const std::vector<float> block = Block();
    for (int64_t done = 0; done < kFrames; done += kBlockFrames) {
      // 28,800,000 frames make 7,031 full blocks and a last one of 1,024, so the count is cut to
      // what remains.
      const size_t n = static_cast<size_t>(std::min<int64_t>(kBlockFrames, kFrames - done));
      output.writeInterleaved(kivocore::span<const float>(block).first(n * kChannels));
    }
    // Closed before the path is returned, so a reader opens a finished file.
    output.close();
    return p;
  }();
  return path;
}

void BM_Memcpy(benchmark::State& state) {
  // Filling both vectors touches their pages before the timing starts.
  std::vector<uint8_t> from(kDataBytes, 1), to(kDataBytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kDataBytes);
}

void BM_WavInputReadFloatVsSndfile(benchmark::State& state) {
  std::vector<float> block(static_cast<size_t>(kBlockFrames) * kChannels);
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        // Opening is part of the measured work, as it is on the libsndfile side. A non-zero status
        // ends the loop.
        WavInput input(SourceFile().c_str());
        while (input.readInterleaved(block) == 0) benchmark::DoNotOptimize(block.data());
      },
      [&] {
        // libsndfile expects the format field to be zero when opening a file for reading, hence
        // the zeroed struct.
        SF_INFO info{};
        SNDFILE* file = sf_open(SourceFile().c_str(), SFM_READ, &info);
        // The count is in frames: 4,096 stereo frames fill the block's 8,192 floats.
        while (sf_readf_float(file, block.data(), kBlockFrames) > 0) {
          benchmark::DoNotOptimize(block.data());
        }
        sf_close(file);
      });
  state.SetBytesProcessed(state.iterations() * kDataBytes);
}

void BM_WavInputReadRaw(benchmark::State& state) {
  // Sized in packed bytes, 4,096 * 6 = 24,576, as no floats are involved here.
  std::vector<uint8_t> block(static_cast<size_t>(kBlockFrames) * kFrameBytes);
  for (auto _ : state) {
    WavInput input(SourceFile().c_str());
    while (input.readRaw(block) == 0) benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(state.iterations() * kDataBytes);
}

void BM_WavOutputWriteFloatVsSndfile(benchmark::State& state) {
  const std::vector<float> block = Block();
  const std::string ours = BenchPath("kivo_wav_bench_out.wav");
  // Separate names keep the two writers from overwriting each other's file.
  const std::string theirs = BenchPath("sndfile_wav_bench_out.wav");
  kivo_bench::RunAgainstPeer(
      state,
      [&] {
        WavOutput output(ours.c_str(), kRate, kChannels, kWavFormatPcm24, nullptr);
        for (int64_t done = 0; done < kFrames; done += kBlockFrames) {
          const size_t n = static_cast<size_t>(std::min<int64_t>(kBlockFrames, kFrames - done));
          output.writeInterleaved(kivocore::span<const float>(block).first(n * kChannels));
        }
        // Closing belongs to the measured work on both sides, so whatever a writer leaves until
        // then is counted.
        output.close();
      },
      [&] {
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = kChannels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(theirs.c_str(), SFM_WRITE, &info);
        for (int64_t done = 0; done < kFrames; done += kBlockFrames) {
          sf_writef_float(file, block.data(), std::min<int64_t>(kBlockFrames, kFrames - done));
        }
        sf_close(file);
      });
  state.SetBytesProcessed(state.iterations() * kDataBytes);
}

void BM_WavOutputWriteRaw(benchmark::State& state) {
  const std::vector<uint8_t> block(static_cast<size_t>(kBlockFrames) * kFrameBytes, 7);
  const std::string path = BenchPath("kivo_wav_bench_out.wav");
  for (auto _ : state) {
    WavOutput output(path.c_str(), kRate, kChannels, kWavFormatPcm24, nullptr);
    for (int64_t done = 0; done < kFrames; done += kBlockFrames) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(kBlockFrames, kFrames - done));
      // The span counts bytes here, not samples: the last block of 1,024 frames is 6,144 bytes.
      output.writeRaw(kivocore::span<const uint8_t>(block).first(n * kFrameBytes));
    }
    output.close();
  }
  state.SetBytesProcessed(state.iterations() * kDataBytes);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
// With UseManualTime the reported time is the one set for each iteration, not the clock over the
// loop, whose body involves both libraries.
BENCHMARK(BM_WavInputReadFloatVsSndfile)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavInputReadRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavOutputWriteFloatVsSndfile)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavOutputWriteRaw)->Unit(benchmark::kMillisecond);

}  // namespace
