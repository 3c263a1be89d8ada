// "MusicXModel": the phrase grid of a piece of music. The input, converted
// to 44.1 kHz, goes to the relied beat tracker "beat_tracking_model"; the
// music from each selected down beat (the first from 0) is described by a
// segment embedding; the down beat where neighbouring embeddings differ
// most starts the grid, and the down beats (version 1) or every second down
// beat (version 2) are numbered 1 to 4 from there. Absent from the trimmed
// build.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kivo_engine/src/matrix/matrix_float.h"
#include "kivo_engine/src/models/music/segment_embedding_model.h"

namespace kivo {

// No relied model named "beat_tracking_model" was handed to the model.
constexpr int kMusicNoBeatTracker = 450;

class MusicXModel : public SegmentEmbeddingModel {
 public:
  // The name the beat tracker is relied on under.
  static constexpr const char* kBeatTrackerName = "beat_tracking_model";
  // The rate the beat tracker takes.
  static constexpr int kBeatTrackerRate = 44100;
  // Weight of the 2 x 2 checkerboard kernel of the novelty curve.
  static constexpr float kKernelWeight = 0.5697828f;

  // The registry's form: member defaults only, no key read.
  MusicXModel() = default;
  ~MusicXModel() override = default;

  // The base initialisation, then "model_version" (1) and the segment keys
  // (SegmentEmbeddingModel::ReadSegmentKeys). Version 1 logs INFO
  // "DeprecationWarning：Suggest to use MusicXModel V2.". 0, 615 for
  // settings that could never run (the rate SoundTouch refuses included), or
  // the failing base status when the model XML did not parse (no key read).
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples at sample_rate (further inputs are
  // ignored); the request context is passed on to the beat tracker. 0 with
  // two float tensors, [1] the start time and [2 k] (time, position 1 to 4)
  // pairs, or [T / 2] and [T / 2, 1] when no down beat was found (ERROR "No
  // Beat Time Detected"). 620 without a decoder, 640 for no input, 615 when
  // Init refused its settings, 450 without the relied beat tracker, 612 for
  // an input longer than the front end takes, 432 for a network answer of no
  // whole embedding per segment, or the beat tracker's or the network's
  // status (outputs untouched on every failure).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  float model_version() const { return model_version_; }

  // The segment starts from the beat tracker's (time, position) values:
  // 0, then each down beat (position exactly 1) no later than `duration`
  // and at least half a second after the last kept one (the first down beat
  // is held only to come after 0). Times that are negative or not finite
  // are skipped. Version 1 then drops the last start whenever the tracker
  // answered any value; the others drop a lone 0.
  static std::vector<float> SelectDownBeats(const float* values, int64_t count, float duration,
                                            float model_version);

  // G = M^T M for M holding one embedding per column.
  static MatrixFloat SelfSimilarity(const MatrixFloat& m);
  // The checkerboard novelty of G, N[i] = w (G(i-1,i-1) - G(i-1,i) - G(i,i-1)
  // + G(i,i)) for i >= 1 and N[0] = 0, then (N + mn) / (mx + mn) with mn =
  // min(0, min N) and mx = max(0, max N). A value that is not finite counts
  // as 0, and a curve without a positive range (mx + mn <= 0) is flat: all
  // 0, no boundary.
  static std::vector<float> NoveltyCurve(const MatrixFloat& g);

  // The grid over `segments` segments of `dim` floats each. Version 1 takes
  // segments + 1 times (the starts, then the duration) and numbers every
  // time after 0; version 2 takes the segments' starts and numbers every
  // second one. Both append the start tensor and the pairs tensor to
  // *outputs; 0, or 432 (one ERROR line) for lists that do not match the
  // counts. Among equal scores the earliest candidate wins.
  static int GridV1(const std::vector<float>& times, const std::vector<float>& embeddings,
                    int64_t segments, int64_t dim, std::vector<Tensor>* outputs);
  static int GridV2(const std::vector<float>& times, const std::vector<float>& embeddings,
                    int64_t segments, int64_t dim, std::vector<Tensor>* outputs);

 private:
  float model_version_ = 0.0f;
  // The relied beat tracker, looked up anew in every Forward.
  std::shared_ptr<BasicModel> beat_tracker_;
};

}  // namespace kivo
