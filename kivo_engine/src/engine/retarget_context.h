// The context of the retarget model: its settings from the executor's params
// ("stamp", "target_secs", "num_retries") and the beat stamps, thresholds,
// matrices and loop candidates it works out across calls. The model owns the
// meaning of what it fills; this class holds it between Forward calls.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/matrix/matrix_float.h"

namespace kivo {

// One loop found by the retarget model.
struct LoopCandidate {
  int32_t time = 0;
  int32_t lag = 0;
  float length_secs = 0.0f;
  int32_t start = 0;
  float confidence = 0.0f;
};

class RetargetContext : public BaseContext {
 public:
  RetargetContext() = default;
  ~RetargetContext() override = default;

  // Reads the params (the sub-pack is not used): stamp from "stamp" (false),
  // target seconds from "target_secs" only when present under any case (then
  // 0 unless named exactly), retries from "num_retries" (5). Always 0.
  int Parse(const SubmodelPack& context_data) override;

  // A copy of the stamps and their count.
  void GetStamps(std::unique_ptr<float[]>* stamps, int* count) const;
  float GetBeatPeriod() const { return beat_period; }
  int GetStampCount() const { return static_cast<int>(stamps.size()); }
  float* GetStampData() { return stamps.data(); }
  int GetDownbeatCount() const { return static_cast<int>(downbeat_stamps.size()); }
  float* GetDownbeatData() { return downbeat_stamps.data(); }
  // Stamp i (the last one for a negative i) times the sample rate, in float,
  // truncated (saturated to the int range); -1 when there is no such stamp.
  int GetStampSample(int i) const;

  // Declared in this order so that they are released in the reverse one.
  std::shared_ptr<ParamParser> parser;
  bool stamp = false;
  float target_secs = -1.0f;
  int32_t num_retries = 5;
  std::vector<float> stamps;           // beat times, seconds
  std::vector<float> downbeat_stamps;  // down-beat times, seconds
  // The 80th, 40th, 30th and 50th percentiles of a feature track.
  std::array<float, 4> thresholds{};
  std::array<MatrixFloat, 3> matrices;
  int32_t index = -1;
  float beat_period = -1.0f;  // seconds per beat
  int32_t sample_rate = 0;    // of the stamps
  std::vector<LoopCandidate> loop_candidates;
  std::vector<LoopCandidate> second_candidates;
};

}  // namespace kivo
