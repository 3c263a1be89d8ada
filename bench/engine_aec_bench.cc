// The engine echo canceller's delay estimation and linear canceller on one
// second of 16 kHz audio (render noise, capture its echo 20 ms later at half
// level plus a little noise, in the 16-bit range), each against the voice
// effects' whole EchoCanceller3 on the same second, as the reference figure
// for what a second of echo cancelling costs there (ratio = our time / its
// time). The linear canceller is also set against speexdsp's echo canceller
// alone with a filter of the same 50 ms, the same kind of filter doing the
// same work. realtime_factor is audio seconds per second of our time.
#include <benchmark/benchmark.h>

#include <speex/speex_echo.h>

#include <algorithm>
#include <vector>

#include "bench/echo_peer_cancellers.h"
#include "kivo_engine/src/audio/aec/aec_config.h"
#include "kivo_engine/src/audio/aec/linear_echo_canceller.h"
#include "kivo_engine/src/audio/aec/tde_delay_controller.h"
#include "kivo_engine/src/audio/aec/tde_render_buffer.h"

namespace {

constexpr int kRate = 16000;

// The delay path once per 10 ms frame: render into the history, the
// capture side's prepare, the controller's delay.
class EngineDelayEstimation {
 public:
  explicit EngineDelayEstimation(int rate) : buffer_(config_, rate), controller_(config_, rate) {
    controller_.Reset(true);
  }
  // False when the render buffer reports anything but a balanced stream.
  bool Second(const echo_bench::Signals& s, std::vector<float>* out) {
    bool ok = true;
    for (size_t start = 0; start + s.frame <= s.render.size(); start += s.frame) {
      ok = ok && buffer_.Insert(kivocore::span<const float>(s.render.data() + start, s.frame)) ==
                     kivo::TdeRenderBuffer::kOk;
      ok = ok && buffer_.PrepareCaptureProcessing() == kivo::TdeRenderBuffer::kOk;
      const kivo::DelayEstimate d =
          controller_.GetDelay(buffer_.downsampled_render(),
                               kivocore::span<const float>(s.capture.data() + start, s.frame));
      (*out)[start] = static_cast<float>(d.delay);
    }
    return ok;
  }

 private:
  const kivo::AecConfig config_;
  kivo::TdeRenderBuffer buffer_;
  kivo::TdeDelayController controller_;
};

// The linear canceller with five partitions of one 10 ms block (50 ms), on
// the render as it comes (the echo's 20 ms fall inside the filter).
class EngineLinearCanceller {
 public:
  explicit EngineLinearCanceller(int rate)
      : canceller_(kivo::AecConfig(), rate, 2 * static_cast<size_t>(rate / 100), 5) {}
  // The canceller's calls answer no status.
  bool Second(const echo_bench::Signals& s, std::vector<float>* out) {
    for (size_t start = 0; start + s.frame <= s.render.size(); start += s.frame) {
      const kivocore::span<float> block(out->data() + start, s.frame);
      std::copy_n(s.capture.begin() + static_cast<std::ptrdiff_t>(start), s.frame, block.begin());
      canceller_.Process(kivocore::span<const float>(s.render.data() + start, s.frame), block,
                         false);
    }
    return true;
  }

 private:
  kivo::LinearEchoCanceller canceller_;
};

// speexdsp's echo canceller alone (no preprocessor), 800-sample filter.
class SpeexEchoOnly {
 public:
  explicit SpeexEchoOnly(int rate)
      : frame_(rate / 100),
        echo_(speex_echo_state_init(frame_, 5 * frame_)),
        rec_(static_cast<size_t>(frame_)),
        play_(rec_.size()),
        e_(rec_.size()) {
    int sample_rate = rate;
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &sample_rate);
  }
  ~SpeexEchoOnly() { speex_echo_state_destroy(echo_); }
  SpeexEchoOnly(const SpeexEchoOnly&) = delete;
  SpeexEchoOnly& operator=(const SpeexEchoOnly&) = delete;
  // speexdsp's calls answer no status.
  bool Second(const echo_bench::Signals& s, std::vector<float>* out) {
    for (size_t start = 0; start + s.frame <= s.render.size(); start += s.frame) {
      for (size_t n = 0; n < s.frame; ++n) {
        rec_[n] = static_cast<spx_int16_t>(std::clamp(s.capture[start + n], -32768.f, 32767.f));
        play_[n] = static_cast<spx_int16_t>(std::clamp(s.render[start + n], -32768.f, 32767.f));
      }
      speex_echo_cancellation(echo_, rec_.data(), play_.data(), e_.data());
      for (size_t n = 0; n < s.frame; ++n) (*out)[start + n] = e_[n];
    }
    return true;
  }

 private:
  const int frame_;
  SpeexEchoState* echo_;
  std::vector<spx_int16_t> rec_, play_, e_;
};

void BM_EngineDelayEstimation16kAgainstEchoCanceller3(benchmark::State& state) {
  EngineDelayEstimation ours(kRate);
  echo_bench::TimeAgainst<EngineDelayEstimation, echo_bench::Ours>(state, kRate, ours);
}
BENCHMARK(BM_EngineDelayEstimation16kAgainstEchoCanceller3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_EngineLinearCanceller16kAgainstEchoCanceller3(benchmark::State& state) {
  EngineLinearCanceller ours(kRate);
  echo_bench::TimeAgainst<EngineLinearCanceller, echo_bench::Ours>(state, kRate, ours);
}
BENCHMARK(BM_EngineLinearCanceller16kAgainstEchoCanceller3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_EngineLinearCanceller16kAgainstSpeexEcho(benchmark::State& state) {
  EngineLinearCanceller ours(kRate);
  echo_bench::TimeAgainst<EngineLinearCanceller, SpeexEchoOnly>(state, kRate, ours);
}
BENCHMARK(BM_EngineLinearCanceller16kAgainstSpeexEcho)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
