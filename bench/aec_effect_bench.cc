// The "aec" effect (identify 300) on one second of 48 kHz mono through
// KIVOCoreProcess in 480-sample host blocks, against webrtc's legacy echo
// canceller and speexdsp's on the same audio (ratio = our time / the peer's),
// and against EchoCanceller3 called directly with the same band splitting
// (ratio = the handle's time / the core's: the cost of the frame adapter,
// the wrapper and the C interface). realtime_factor is audio seconds per
// second of the handle's time.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/echo_peer_cancellers.h"
#include "kivocore/kivo_core.h"

namespace {

constexpr int kRate = 48000;
constexpr uint32_t kBlock = 480;

// One second of the signals through an identify-300 handle.
class Handle {
 public:
  Handle() {
    audio3ACreateParameter format = {kRate, 1};
    if (KIVOCoreCreateHandleByIdentify(&handle_, KIVOCoreIdentify_Effect_AEC, &format) != 0) {
      handle_ = nullptr;
    }
  }
  ~Handle() { KIVOCoreDestroyHandle(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool ok() const { return handle_ != nullptr; }

  // False when any call answers other than 0.
  bool Second(const echo_bench::Signals& s, std::vector<float>* out) {
    mic_.resize(s.capture.size());
    ref_.resize(s.render.size());
    for (size_t i = 0; i < mic_.size(); ++i) {
      mic_[i] = s.capture[i] / 32768.f;
      ref_[i] = s.render[i] / 32768.f;
    }
    for (size_t at = 0; at + kBlock <= mic_.size(); at += kBlock) {
      float* mic = mic_.data() + at;
      float* ref = ref_.data() + at;
      float* cleaned = out->data() + at;
      audioBuffer mic_buffer = {1, kBlock, 0, &mic};
      audioBuffer ref_buffer = {1, kBlock, 0, &ref};
      audioBuffer out_buffer = {1, kBlock, 0, &cleaned};
      echoInputBuffers echo = {&ref_buffer, &mic_buffer};
      audioBlock input = {KIVOCoreDataType_EchoInput, 1, &echo};
      audioBlock output = {KIVOCoreDataType_AudioBuffer, 1, &out_buffer};
      if (KIVOCoreProcess(handle_, &input, &output) != 0) return false;
    }
    return true;
  }

 private:
  KIVOCoreHandle handle_ = nullptr;
  std::vector<float> mic_, ref_;
};

template <typename Peer>
void BM_AecHandleAgainst(benchmark::State& state) {
  Handle handle;
  if (!handle.ok()) {
    state.SkipWithError("identify 300 could not be created");
    return;
  }
  echo_bench::TimeAgainst<Handle, Peer>(state, kRate, handle);
}

void BM_AecHandle48kAgainstLegacy(benchmark::State& state) {
  BM_AecHandleAgainst<echo_bench::Legacy>(state);
}
void BM_AecHandle48kAgainstSpeexdsp(benchmark::State& state) {
  BM_AecHandleAgainst<echo_bench::Speex>(state);
}
void BM_AecHandle48kAgainstDirectCore(benchmark::State& state) {
  BM_AecHandleAgainst<echo_bench::Ours>(state);
}
BENCHMARK(BM_AecHandle48kAgainstLegacy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AecHandle48kAgainstSpeexdsp)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AecHandle48kAgainstDirectCore)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
