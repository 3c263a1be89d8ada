// The peers of the echo canceller's speech tests, on the same full-band
// signals in the 16-bit range: webrtc-audio-processing's legacy echo
// canceller and speexdsp's echo canceller with its residual echo
// suppression.
#pragma once

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace webrtcimported {
namespace echo_scenes {

// webrtc-audio-processing's legacy echo canceller through AudioProcessing,
// delay agnostic (no stream delay is given), in 10 ms frames of floats.
inline std::vector<float> RunLegacyCanceller(int rate, const std::vector<float>& render,
                                             const std::vector<float>& capture) {
  webrtc::Config config;
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  apm->echo_cancellation()->Enable(true);
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
  const size_t frame = static_cast<size_t>(rate / 100);
  const size_t length = std::min(render.size(), capture.size()) / frame * frame;
  std::vector<float> out(length, 0.f);
  std::vector<float> r(frame), y(frame);
  for (size_t start = 0; start < length; start += frame) {
    for (size_t n = 0; n < frame; ++n) {
      r[n] = render[start + n] / 32768.f;
      y[n] = capture[start + n] / 32768.f;
    }
    const float* rp = r.data();
    float* yp = y.data();
    apm->AnalyzeReverseStream(&rp, frame, rate, webrtc::AudioProcessing::kMono);
    apm->set_stream_delay_ms(0);
    apm->ProcessStream(&yp, frame, rate, webrtc::AudioProcessing::kMono, rate,
                       webrtc::AudioProcessing::kMono, &yp);
    for (size_t n = 0; n < frame; ++n) out[start + n] = y[n] * 32768.f;
  }
  return out;
}

// speexdsp's echo canceller (a 0.25 s filter) followed by its preprocessor's
// residual echo suppression, in 10 ms frames of 16-bit samples.
inline std::vector<float> RunSpeexCanceller(int rate, const std::vector<float>& render,
                                            const std::vector<float>& capture) {
  const int frame = rate / 100;
  SpeexEchoState* echo = speex_echo_state_init(frame, rate / 4);
  int sample_rate = rate;
  speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &sample_rate);
  SpeexPreprocessState* pre = speex_preprocess_state_init(frame, rate);
  speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
  const size_t length =
      std::min(render.size(), capture.size()) / static_cast<size_t>(frame) * frame;
  std::vector<float> out(length, 0.f);
  std::vector<spx_int16_t> rec(frame), play(frame), e(frame);
  auto to16 = [](float v) {
    return static_cast<spx_int16_t>(std::lround(std::min(32767.f, std::max(-32768.f, v))));
  };
  for (size_t start = 0; start < length; start += frame) {
    for (int n = 0; n < frame; ++n) {
      rec[n] = to16(capture[start + n]);
      play[n] = to16(render[start + n]);
    }
    speex_echo_cancellation(echo, rec.data(), play.data(), e.data());
    speex_preprocess_run(pre, e.data());
    for (int n = 0; n < frame; ++n) out[start + n] = e[n];
  }
  speex_preprocess_state_destroy(pre);
  speex_echo_state_destroy(echo);
  return out;
}

}  // namespace echo_scenes
}  // namespace webrtcimported
