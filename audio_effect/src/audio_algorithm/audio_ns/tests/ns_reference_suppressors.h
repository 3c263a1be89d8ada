// The two installed noise suppressors that the tests set ours beside: the
// legacy suppressor of webrtc-audio-processing (its AudioProcessing interface,
// noise suppression alone at its highest level) and speexdsp's preprocessor
// with only its denoiser on. Both run on 10 ms frames of unit-range floats.
#pragma once

#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace ns_test {

inline std::vector<float> RunWebrtcLegacyNs(const std::vector<float>& x, int rate) {
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh);
  apm->noise_suppression()->Enable(true);
  const size_t frame = static_cast<size_t>(rate / 100);
  const webrtc::StreamConfig config(rate, 1);
  std::vector<float> y(x.size(), 0.0f);
  std::vector<float> in(frame), out(frame);
  for (size_t pos = 0; pos + frame <= x.size(); pos += frame) {
    std::copy(x.begin() + pos, x.begin() + pos + frame, in.begin());
    const float* src[] = {in.data()};
    float* dst[] = {out.data()};
    apm->ProcessStream(src, config, config, dst);
    std::copy(out.begin(), out.end(), y.begin() + pos);
  }
  return y;
}

// speexdsp's denoiser at its default maximum attenuation of 15 dB.
inline std::vector<float> RunSpeexDenoiser(const std::vector<float>& x, int rate) {
  const int frame = rate / 100;
  SpeexPreprocessState* st = speex_preprocess_state_init(frame, rate);
  int on = 1, off = 0;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  std::vector<float> y(x.size(), 0.0f);
  std::vector<spx_int16_t> buffer(static_cast<size_t>(frame));
  for (size_t pos = 0; pos + frame <= x.size(); pos += frame) {
    for (int i = 0; i < frame; ++i) {
      const float v = std::round(x[pos + i] * 32767.0f);
      buffer[i] = static_cast<spx_int16_t>(std::min(32767.0f, std::max(-32768.0f, v)));
    }
    speex_preprocess_run(st, buffer.data());
    for (int i = 0; i < frame; ++i) y[pos + i] = buffer[i] / 32768.0f;
  }
  speex_preprocess_state_destroy(st);
  return y;
}

}  // namespace ns_test
