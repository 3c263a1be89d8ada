// The "beat_tracking" test stream: a container whose stream runs the
// built-in madmom-style front end (1024-point windows every 441 samples,
// 100 frames a second at 44.1 kHz), a spectral-flux network (the mean of
// each frame's positive band differences, answered as the beat activation
// of an (unused, beat, down-beat) frame), and, installed in place of the
// down-beat decoder for a scope, a peak picker that reports a beat where
// the flux rises through a fraction of its recent peak. A check of the
// wiring from audio to beat times, not a trained tracker. Header-only;
// tests and benchmarks only.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/pipeline/down_beat_tracker.h"
#include "kivo_engine/src/pipeline/feature_frame_extractor.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace kivo_test {

constexpr int kBeatFft = 1024;
constexpr int kBeatHop = 441;

inline kivo::MadmomFeatureSettings BeatStreamFeatureSettings() {
  kivo::MadmomFeatureSettings s;
  s.fft_len = kBeatFft;
  s.window_len = kBeatFft;
  s.frame_shift = kBeatHop;
  return s;
}

// Floats per feature frame of the built-in front end (log bands, then their
// positive differences); 0 when it refuses the settings.
inline int BeatStreamFrameLength() {
  const std::unique_ptr<kivo::FrameFeatureExtractor> e =
      kivo::CreateMadmomExtractor(BeatStreamFeatureSettings());
  return e != nullptr ? e->FrameLength() : 0;
}

// The sealed container for `task_type`, or "" when the front end refuses.
inline std::string BeatStreamContainer(
    const std::string& task_type = "beat_tracking_stream_mobile_model") {
  const int frame = BeatStreamFrameLength();
  if (frame < 2) return "";
  const int half = frame / 2;
  std::vector<float> w(3 * static_cast<size_t>(frame), 0.0f);
  for (int k = half; k < frame; ++k) w[static_cast<size_t>(frame + k)] = 1.0f / half;
  std::string weights;
  AppendFloats(&weights, w);
  AppendFloats(&weights, {0.0f, 0.0f, 0.0f});
  const std::string description = "1 1 0\ndata 1 1 1 " + std::to_string(frame) +
                                  " 4 0\nInnerProduct act 3 1 0 4 0 4 0 4 0 data act\n";
  const std::string params =
      "<fft_len>" + std::to_string(kBeatFft) + "</fft_len><window_len>" +
      std::to_string(kBeatFft) + "</window_len><frame_shift>" + std::to_string(kBeatHop) +
      "</frame_shift><fps>100</fps><input_node_name>data</input_node_name>"
      "<output_node_name>act</output_node_name><input_shape>1 1 " +
      std::to_string(frame) + "</input_shape><output_shape>1 1 3</output_shape>"
      "<feat_shift>1</feat_shift>";
  return BuildModelContainer(ModelXml("VadModel", "ferrolin", task_type, params), description,
                             weights);
}

// Each step sees two frames of (beat, down-beat) activations; a beat is the
// first frame whose flux rises above 40 % of the decaying peak, at most one
// every 150 ms. Answers 1 for a step holding a beat.
class PeakPickingTracker : public kivo::DownBeatTracker {
 public:
  int Process(kivocore::span<const float> observations) override {
    int beat = 0;
    for (size_t f = 0; f + 1 < observations.size(); f += 2) {
      const float flux = observations[f];
      peak_ = std::max(peak_ * 0.995f, flux);
      const bool above = flux > 0.4f * peak_ && flux > 1e-4f;
      if (above && !above_ && since_ >= kRefractory) {
        beat = 1;
        since_ = 0;
      }
      above_ = above;
      ++since_;
    }
    return beat;
  }
  std::vector<float> Decode(kivocore::span<const float>) override { return {}; }
  void Reset() override { *this = PeakPickingTracker(); }

 private:
  static constexpr int kRefractory = 15;
  float peak_ = 0.0f;
  bool above_ = false;
  int since_ = kRefractory;
};

// Trackers made while this lives are peak pickers.
class ScopedPeakPicking {
 public:
  ScopedPeakPicking() {
    kivo::SetTestDownBeatTrackerFactory(
        [](const kivo::DbnSettings&) { return std::make_unique<PeakPickingTracker>(); });
  }
  ~ScopedPeakPicking() { kivo::SetTestDownBeatTrackerFactory(nullptr); }
  ScopedPeakPicking(const ScopedPeakPicking&) = delete;
  ScopedPeakPicking& operator=(const ScopedPeakPicking&) = delete;
};

}  // namespace kivo_test
