// "MusicPatternModel": checks the two request settings that choose the kind
// of pattern ("onset_version" 1 or 2, "level" "easy", "medium" or "hard")
// and then answers that the resampling support a pattern needs is not part
// of this library (434). No output, no network. Not in the trimmed build.
#pragma once

#include <vector>

#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class MusicPatternModel : public MusicModel {
 public:
  MusicPatternModel() = default;
  ~MusicPatternModel() override = default;

  // The base initialisation, then "sample_rate" (44100),
  // "onset_sample_rate" (22050) and "segment_duration" (15). A failing base
  // status is answered as it is.
  int Init(const SubmodelPack& pack) override;
  // Reads the request's JSON: 615 for an onset version outside 1..2 (checked
  // first) or an unknown level (compared exactly), else 434. A missing
  // context or key takes the default (version 1, level "hard"). Neither the
  // inputs nor the outputs are touched, and no decoder is needed.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  int sample_rate() const { return sample_rate_; }
  int onset_sample_rate() const { return onset_sample_rate_; }
  float segment_duration() const { return segment_duration_; }

 private:
  int sample_rate_ = 44100;
  int onset_sample_rate_ = 22050;
  float segment_duration_ = 15.0f;
};

}  // namespace kivo
