// The input of the beat-tracking network: for each frame size, the log
// filtered spectrogram with its positive differences of a whole mono signal
// (version 2 streams it in chunks of 50 frames), plus in versions 0 and 1
// the chroma of each and one PCEN (taken in stretches of 256 frames),
// joined side by side, one row per frame.
#pragma once

#include <vector>

#include "kivo_engine/src/audio/feature_extractor.h"

namespace kivo {

class BeatTrackingFeature : public FeatureExtractor {
 public:
  // An empty window_lengths takes the frame sizes. inner_pad_type and
  // inner_window_type are those of the log filter stage (and of the second
  // spectrogram of version 0).
  BeatTrackingFeature(int feature_version, std::vector<int> frame_sizes,
                      std::vector<int> window_lengths, int frame_shift, int pad_type,
                      int window_type, int inner_pad_type, int inner_window_type);
  ~BeatTrackingFeature() override = default;

  // The joined features of the whole signal; its rows are those of the
  // shortest part that has any (a part its settings leave empty adds no
  // columns).
  void Process(const float* samples, int num_samples) override;
  void Reset() override;

  int FeatureVersion() const { return feature_version_; }
  // Whether this build computes every part of a feature version: the
  // trimmed (Android) build has no chroma and no PCEN, so versions 0 and 1
  // would come out narrower than the network of such a model reads.
  static bool VersionBuilt(int feature_version);
  const std::vector<int>& FrameSizes() const { return frame_sizes_; }
  const std::vector<int>& WindowLengths() const { return window_lengths_; }

  // Frames per chunk of the streamed version.
  static constexpr int kChunkFrames = 50;

 private:
  // The streamed log filtered spectrogram of one frame size (version 2);
  // empty for an unusable pad type.
  MatrixFloat StreamedLogFiltered(const float* samples, int num_samples, int frame_size,
                                  int window_len) const;
  void Join(const std::vector<MatrixFloat>& parts);
  // Versions 0 and 1: every part taken a stretch of frames at a time and
  // written into the joined output, so no part's whole spectrogram is held.
  void ProcessTonal(const float* samples, int num_samples);

  const std::vector<int> frame_sizes_;
  const std::vector<int> window_lengths_;
  const int inner_pad_type_;
  const int inner_window_type_;
  const int feature_version_;
};

}  // namespace kivo
