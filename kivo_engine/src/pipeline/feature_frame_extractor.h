// What the feature nodes run per step: fft_len samples in, one feature frame
// out. The nodes reach their extractors only through this interface and the
// Create functions below, so the mel and madmom-style extractors of the
// audio feature folder bind in feature_frame_extractor.cc and tests put in
// stand-ins for a scope.
#pragma once

#include <functional>
#include <memory>

#include "common_util/span.h"

namespace kivo {

struct MelFeatureSettings {
  int fft_len = 1024;
  int frame_shift = 250;
  int window_len = 1024;
  int pad_type = 1;
  int window_type = 1;
  int mel_dim = 80;
  float max_value = -1.0f;
  float alpha = 1.0f;
  float beta = 1.0f;
  double epsilon = 1e-6;
  float fmin = 50.0f;
  float fmax = 8000.0f;
  int sample_rate = 16000;
  bool duplicate = true;
  int bank_mode = 0;
  bool norm = true;
  bool hz_domain = true;
};

struct MadmomFeatureSettings {
  int fft_len = 1024;
  int frame_shift = 250;
  int window_len = 1024;
  int pad_type = 1;
  int window_type = 1;
};

class FrameFeatureExtractor {
 public:
  virtual ~FrameFeatureExtractor() = default;
  // Floats in one output frame.
  virtual int FrameLength() const = 0;
  // One frame from fft_len samples into `frame` (FrameLength floats).
  virtual void ProcessFrame(kivocore::span<const float> samples, kivocore::span<float> frame) = 0;
  // Back to the start of a stream.
  virtual void Reset() = 0;
};

using MelExtractorFactory =
    std::function<std::unique_ptr<FrameFeatureExtractor>(const MelFeatureSettings& settings)>;
using MadmomExtractorFactory =
    std::function<std::unique_ptr<FrameFeatureExtractor>(const MadmomFeatureSettings& settings)>;

// The extractor for these settings: the test factory's when one is set, else
// the built-in one. The built-in mel extractor is MelFeature's log-mel
// frame, the built-in madmom-style one MadmomFeatureExtractor's streamed
// frame (2 x bands values); each is null for settings its extractor cannot
// run.
std::unique_ptr<FrameFeatureExtractor> CreateMelExtractor(const MelFeatureSettings& settings);
std::unique_ptr<FrameFeatureExtractor> CreateMadmomExtractor(const MadmomFeatureSettings& settings);

// Test hooks: process-wide and thread-safe; an empty factory restores the
// built-in one.
void SetTestMelExtractorFactory(MelExtractorFactory factory);
void SetTestMadmomExtractorFactory(MadmomExtractorFactory factory);

}  // namespace kivo
