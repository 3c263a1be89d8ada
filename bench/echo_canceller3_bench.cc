// The whole echo canceller on one second of 48 kHz noise (3 bands of 160
// samples per 10 ms frame), plus the render delay buffer's insert and
// prepare for each of the 250 blocks, against a plain copy of the same
// render and capture samples. ratio is our time / the copy's time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3.h"
#include "audio_effect/src/audio_algorithm/echo_canceller_core/render_delay_buffer.h"

namespace {

using Frame = std::vector<std::vector<float>>;
using webrtcimported::kBlockSize;

// The sizes depend on each other: 3 bands * 160 samples * 100 frames = 48000. Per band that is
// 16000 samples, which 250 blocks of 64 cover.
constexpr int kRate = 48000;
constexpr size_t kBands = 3;
constexpr size_t kFrameLength = 160;
constexpr int kFramesPerSecond = 100;
constexpr int kBlocksPerSecond = 250;

// Leaves the blocks as they are: the framing alone is measured.
class PassThroughBlockProcessor final : public webrtcimported::BlockProcessor {
 public:
  void GetMetrics(webrtcimported::EchoMetrics*) const override {}
  void SetAudioBufferDelay(size_t) override {}
  // Leaves the block untouched, so what comes out of the canceller is the capture signal after
  // framing alone.
  void ProcessCapture(bool, bool, std::vector<std::vector<float>>*) override {}
  void BufferRender(const std::vector<std::vector<float>>&) override {}
  void UpdateEchoLeakageStatus(bool) override {}
};

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Indexed as frame, band, sample. A fixed seed gives the same noise on every run; the caller
// passes different seeds so that render and capture differ.
std::vector<Frame> Noise(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-8000.f, 8000.f);
  std::vector<Frame> frames(kFramesPerSecond, Frame(kBands, std::vector<float>(kFrameLength)));
  for (auto& frame : frames) {
    for (auto& band : frame) {
      for (float& v : band) v = dist(rng);
    }
  }
  return frames;
}

void BM_EchoCanceller3FramingAndRenderBuffer48k(benchmark::State& state) {
  const webrtcimported::EchoCanceller3Config config;
  webrtcimported::EchoCanceller3 canceller(config, kRate, false,
                                           std::make_unique<PassThroughBlockProcessor>());
  const auto render_buffer = webrtcimported::RenderDelayBuffer::Create(config, kBands);
  const std::vector<Frame> render = Noise(1);
  // Not const, since ProcessCapture works in place: each iteration starts from the capture samples
  // the previous one left.
  std::vector<Frame> capture = Noise(2);
  Frame block(kBands, std::vector<float>(kBlockSize));
  Frame render_copy(kBands, std::vector<float>(kFrameLength));
  Frame capture_copy(kBands, std::vector<float>(kFrameLength));

  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFramesPerSecond; ++i) {
      // For each frame, render goes in before the capture it belongs to, and AnalyzeCapture sees
      // the capture before ProcessCapture changes it.
      canceller.AnalyzeRender(render[i]);
      canceller.AnalyzeCapture(capture[i]);
      canceller.ProcessCapture(&capture[i], false);
    }
    for (int j = 0; j < kBlocksPerSecond; ++j) {
      // Walks the frames two and a half times, taking the first block of even frames and the
      // second of odd ones: j = 101 reads frame 1 from offset kBlockSize. Both offsets stay within
      // the 160 samples, and the last 32 are never used.
      const Frame& frame = render[j % kFramesPerSecond];
      for (size_t b = 0; b < kBands; ++b) {
        std::copy_n(frame[b].begin() + (j % 2) * kBlockSize, kBlockSize, block[b].begin());
      }
      // One prepare follows each insert, so reading keeps pace with writing in the render buffer.
      render_buffer->InsertRenderBlock(block);
      render_buffer->PrepareForCapture();
    }
    benchmark::DoNotOptimize(capture[0][0].data());
    // Covers the framing and the render buffer together, and is read before start is reused for
    // the copy.
    const double once = Seconds(start);

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFramesPerSecond; ++i) {
      for (size_t b = 0; b < kBands; ++b) {
        std::copy(render[i][b].begin(), render[i][b].end(), render_copy[b].begin());
        std::copy(capture[i][b].begin(), capture[i][b].end(), capture_copy[b].begin());
      }
      // Keeps the compiler from dropping copies whose result nothing reads.
      benchmark::DoNotOptimize(render_copy[0].data());
      benchmark::DoNotOptimize(capture_copy[0].data());
    }
    theirs += Seconds(start);
    ours += once;
    // Only our part is reported as the iteration's time; the copy counts in ratio alone. This
    // needs UseManualTime in the registration below.
    state.SetIterationTime(once);
  }
  // An iteration is one second of audio, so 500 iterations in 2 s of our time give 250.
  state.counters["realtime_factor"] = static_cast<double>(state.iterations()) / ours;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_EchoCanceller3FramingAndRenderBuffer48k)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
