// The context of the retarget model: its settings from the executor's params
// ("stamp", "target_secs", "num_retries") and what its loop analysis found
// (beats, thresholds, similarity matrices, loop candidates), kept between
// Forward calls for the renderers and the JSON answer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/matrix/matrix_float.h"

namespace kivo {

// One loop of the retarget analysis: segment `time` sounds like segment
// `start` = time - lag, so playing on from `time` again from `start`
// repeats the beats between them. Segment indices are beat indices.
struct RetargetLoop {
  int32_t time = 0;
  int32_t lag = 0;           // beats between the two occurrences
  float loop_in_sec = 0.0f;  // beat time of `time` minus that of `start`
  int32_t start = 0;
  float conf = 0.0f;  // confidence, at most 0.99 after a boost
};

class RetargetContext : public BaseContext {
 public:
  RetargetContext() = default;
  ~RetargetContext() override = default;

  // Reads the params (the sub-pack is not used): stamp from "stamp" (false),
  // target seconds from "target_secs" only when present under any case (then
  // 0 unless named exactly), retries from "num_retries" (5). Always 0.
  int Parse(const SubmodelPack& context_data) override;

  // A copy of the beat times and their count.
  void GetStamps(std::unique_ptr<float[]>* stamps, int* count) const;
  float GetBeatPeriod() const { return beat_period; }
  int GetStampCount() const { return static_cast<int>(beat_times.size()); }
  float* GetStampData() { return beat_times.data(); }
  int GetDownbeatCount() const { return static_cast<int>(downbeat_times.size()); }
  float* GetDownbeatData() { return downbeat_times.data(); }
  // Beat k's sample position (the last beat for a negative k): its time
  // times the analysis sample rate, in float, truncated (saturated to the
  // int range); -1 when there is no such beat.
  int BeatSample(int k) const;

  // Declared in this order so that they are released in the reverse one.
  std::shared_ptr<ParamParser> parser;
  bool stamp = false;
  float target_secs = -1.0f;
  int32_t num_retries = 5;

  // What the last analysis found (the retarget model's renderers and its
  // JSON answer read them).
  std::vector<float> beat_times;      // seconds, in time order
  std::vector<float> downbeat_times;  // the beat times at bar position 1
  // Percentiles: of the lag strength where the raw time-lag similarity is
  // positive (80th), of the positive timbre distances (40th and 30th) and of
  // the pairwise loudness distances (50th).
  float lag_threshold = 0.0f;
  float timbre_threshold_40 = 0.0f;
  float timbre_threshold_30 = 0.0f;
  float loudness_threshold = 0.0f;
  MatrixFloat segment_loudness;  // segments x 1
  MatrixFloat timbre_distance;   // segments x segments, normalised
  MatrixFloat lag_strength;      // lag x time, enhanced
  int32_t bar_length = -1;       // beats per bar, 3 or 4
  float beat_period = -1.0f;     // median seconds between beats
  int32_t analysis_sample_rate = 0;
  std::vector<RetargetLoop> all_loops;                 // in discovery order
  std::vector<std::vector<RetargetLoop>> loop_groups;  // candidates by `time`
};

}  // namespace kivo
