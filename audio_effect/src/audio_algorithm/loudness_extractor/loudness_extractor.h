// Measures a whole stream with an EBU R 128 meter and reports its integrated
// loudness ("global-loudness", LUFS) and its largest sample peak over all
// channels ("global-peak", linear) as the overall features. It produces no
// per-frame features.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/src/include/framework/extractor.h"

namespace ostrel {

class LoudnessExtractor : public Extractor {
 public:
  static constexpr int32_t kType = 11;
  static constexpr int64_t kLoudnessFeature = 9;
  static constexpr int64_t kPeakFeature = 10;

  // A negative rate or channel count, or one the meter refuses, is logged and
  // leaves the extractor without a meter: it then refuses every block.
  LoudnessExtractor(int64_t sampleRate, int64_t channels);
  ~LoudnessExtractor() override;

  // Meters bus 0 (planar or interleaved); 0 when metered, -1 when there is no
  // meter, no bus with channels, a channel count other than the meter's, or
  // the meter fails.
  int32_t process(std::vector<Bus>& buses) override;
  // The meter keeps accumulating: the summary always covers the whole stream.
  void reset() override {}
  FeatureMap getFrameFeatures() override { return {}; }
  // {9: [integrated loudness, 0 while nothing passed the gate], 10: [peak]};
  // empty without a meter.
  FeatureMap getOverallFeatures() override;
  std::vector<FeatureDescriptor> getFeatureDescriptors() override { return {}; }
  int32_t getType() override { return kType; }
  // False when the format was refused: such an extractor can never meter.
  bool hasMeter() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
