// The peers of the echo canceller benchmarks, and their test signal: one
// second of render noise with its echo 20 ms later at half level plus a
// little noise, in the 16-bit range; each peer cleans it in full-band 10 ms
// frames: webrtc-audio-processing's legacy echo canceller through
// AudioProcessing (delay agnostic, or in its default setting given the true
// delay) and speexdsp's echo canceller (0.25 s filter) with its
// preprocessor's echo suppression; Ours is EchoCanceller3 called directly,
// band splitting included.
#pragma once

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "audio_effect/src/audio_algorithm/echo_canceller_core/echo_canceller3.h"
#include "audio_effect/src/dsplib/split_filter/splitting_filter.h"

namespace echo_bench {

// The echo's delay in the signal.
constexpr int kEchoDelayMs = 20;

struct Signals {
  explicit Signals(int rate) : frame(static_cast<size_t>(rate / 100)) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.f, 4000.f);
    const size_t n = static_cast<size_t>(rate);
    const size_t delay = static_cast<size_t>(rate * kEchoDelayMs / 1000);
    render.resize(n);
    capture.resize(n);
    for (float& v : render) v = noise(rng);
    for (size_t i = 0; i < n; ++i) {
      capture[i] = (i >= delay ? 0.5f * render[i - delay] : 0.f) + 0.01f * noise(rng);
    }
  }
  size_t frame;
  std::vector<float> render;
  std::vector<float> capture;
};

// Delay agnostic, or (given_delay_ms of 0 or more) in the default setting
// told the echo's delay with every frame; `extended` adds the extended
// filter and high suppression to the delay-agnostic form, the setting a host
// facing long rooms would choose.
class Legacy {
 public:
  explicit Legacy(int rate, int given_delay_ms = -1, bool extended = false)
      : rate_(rate), stream_delay_ms_(std::max(given_delay_ms, 0)) {
    webrtc::Config config;
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(given_delay_ms < 0));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(extended));
    apm_.reset(webrtc::AudioProcessing::Create(config));
    apm_->echo_cancellation()->Enable(true);
    if (extended) {
      apm_->echo_cancellation()->set_suppression_level(
          webrtc::EchoCancellation::kHighSuppression);
    }
  }
  bool Second(const Signals& s, std::vector<float>* out) {
    std::vector<float>& r = r_;
    bool ok = true;
    r.resize(s.frame);
    for (size_t start = 0; start + s.frame <= s.render.size(); start += s.frame) {
      for (size_t n = 0; n < s.frame; ++n) {
        r[n] = s.render[start + n] / 32768.f;
        (*out)[start + n] = s.capture[start + n] / 32768.f;
      }
      const float* rp = r.data();
      float* yp = out->data() + start;
      ok = ok && apm_->AnalyzeReverseStream(&rp, s.frame, rate_, webrtc::AudioProcessing::kMono) ==
                     webrtc::AudioProcessing::kNoError;
      apm_->set_stream_delay_ms(stream_delay_ms_);
      ok = ok && apm_->ProcessStream(&yp, s.frame, rate_, webrtc::AudioProcessing::kMono, rate_,
                                     webrtc::AudioProcessing::kMono,
                                     &yp) == webrtc::AudioProcessing::kNoError;
    }
    return ok;
  }

 private:
  const int rate_;
  const int stream_delay_ms_;
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::vector<float> r_;
};

class LegacyGivenDelay : public Legacy {
 public:
  explicit LegacyGivenDelay(int rate) : Legacy(rate, kEchoDelayMs) {}
};

class LegacyExtended : public Legacy {
 public:
  explicit LegacyExtended(int rate) : Legacy(rate, -1, true) {}
};

class Speex {
 public:
  explicit Speex(int rate)
      : frame_(rate / 100),
        echo_(speex_echo_state_init(frame_, rate / 4)),
        pre_(speex_preprocess_state_init(frame_, rate)),
        rec_(static_cast<size_t>(frame_)),
        play_(rec_.size()),
        e_(rec_.size()) {
    int sample_rate = rate;
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &sample_rate);
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
  }
  ~Speex() {
    speex_preprocess_state_destroy(pre_);
    speex_echo_state_destroy(echo_);
  }
  // speexdsp's calls answer no status.
  bool Second(const Signals& s, std::vector<float>* out) {
    for (size_t start = 0; start + s.frame <= s.render.size(); start += s.frame) {
      for (size_t n = 0; n < s.frame; ++n) {
        rec_[n] = static_cast<spx_int16_t>(std::clamp(s.capture[start + n], -32768.f, 32767.f));
        play_[n] = static_cast<spx_int16_t>(std::clamp(s.render[start + n], -32768.f, 32767.f));
      }
      speex_echo_cancellation(echo_, rec_.data(), play_.data(), e_.data());
      speex_preprocess_run(pre_, e_.data());
      for (size_t n = 0; n < s.frame; ++n) (*out)[start + n] = e_[n];
    }
    return true;
  }

 private:
  const int frame_;
  SpeexEchoState* echo_;
  SpeexPreprocessState* pre_;
  std::vector<spx_int16_t> rec_, play_, e_;
};

// One second through EchoCanceller3, splitting and merging included.
class Ours {
 public:
  explicit Ours(int rate)
      : bands_(webrtcimported::NumBandsForRate(rate)),
        canceller_(webrtcimported::EchoCanceller3Config(), rate, false),
        render_(bands_, std::vector<float>(160)),
        capture_(render_) {
    if (bands_ > 1) {
      render_split_ = std::make_unique<SplittingFilter>(bands_, rate / 100, 1, true);
      capture_split_ = std::make_unique<SplittingFilter>(bands_, rate / 100, 1, true);
    }
    for (size_t b = 0; b < bands_; ++b) {
      render_views_.emplace_back(render_[b]);
      capture_views_.emplace_back(capture_[b]);
      output_views_.emplace_back(capture_[b]);
    }
  }

  // EchoCanceller3's calls answer no status.
  bool Second(const Signals& s, std::vector<float>* out) {
    for (size_t start = 0; start + s.frame <= s.render.size(); start += s.frame) {
      const kivocore::span<const float> r(s.render.data() + start, s.frame);
      const kivocore::span<const float> c(s.capture.data() + start, s.frame);
      if (bands_ > 1) {
        render_split_->split(r, render_views_);
        capture_split_->split(c, capture_views_);
      } else {
        std::copy(r.begin(), r.end(), render_[0].begin());
        std::copy(c.begin(), c.end(), capture_[0].begin());
      }
      canceller_.AnalyzeRender(render_);
      canceller_.AnalyzeCapture(capture_);
      canceller_.ProcessCapture(&capture_, false);
      const kivocore::span<float> o(out->data() + start, s.frame);
      if (bands_ > 1) {
        capture_split_->merge(output_views_, o);
      } else {
        std::copy(capture_[0].begin(), capture_[0].end(), o.begin());
      }
    }
    return true;
  }

 private:
  const size_t bands_;
  webrtcimported::EchoCanceller3 canceller_;
  std::vector<std::vector<float>> render_;
  std::vector<std::vector<float>> capture_;
  std::unique_ptr<SplittingFilter> render_split_;
  std::unique_ptr<SplittingFilter> capture_split_;
  std::vector<kivocore::span<float>> render_views_;
  std::vector<kivocore::span<float>> capture_views_;
  std::vector<kivocore::span<const float>> output_views_;
};

// Times one second of `Signals` through Ours and through Peer per
// iteration: realtime_factor from Ours's time, ratio = Ours's / Peer's. A
// second in which either side reports a failed call stops the benchmark
// with an error.
template <typename OursT, typename Peer>
void TimeAgainst(benchmark::State& state, int rate, OursT& ours) {
  const Signals signals(rate);
  Peer peer(rate);
  std::vector<float> out(signals.render.size());
  double ours_s = 0, peer_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const bool ours_ok = ours.Second(signals, &out);
    benchmark::DoNotOptimize(out.data());
    const double once =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    const bool peer_ok = peer.Second(signals, &out);
    benchmark::DoNotOptimize(out.data());
    peer_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ours_ok || !peer_ok) {
      state.SkipWithError(ours_ok ? "a peer call failed" : "one of our calls failed");
      return;
    }
    ours_s += once;
    state.SetIterationTime(once);
  }
  state.counters["realtime_factor"] = static_cast<double>(state.iterations()) / ours_s;
  state.counters["ratio"] = ours_s / peer_s;
}

}  // namespace echo_bench
