// "BeatTrackingModelTf": the beats of a piece of music and their positions
// in the bar. A beat feature matrix of the whole signal goes to the network
// in chunks of `chunk_size` frames; of the three activations per frame it
// answers, the beat and down-beat ones are decoded by the down-beat tracker
// into one output tensor of (beat time in seconds, position from 1) pairs.
// Present in every build, the trimmed one included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class BeatTrackingModelTf : public MusicModel {
 public:
  // The registry's form: member defaults only, no key read.
  BeatTrackingModelTf() = default;
  // Made from a model file outside the engine; the settings are stored only
  // when the file was read and the feature version is built (otherwise the
  // model answers 620).
  BeatTrackingModelTf(const std::string& model_path, int chunk_size,
                      const std::string& input_node_name, const std::string& output_node_name,
                      int feature_version, int nn_type, bool use_madmon_only, int min_bpm,
                      int max_bpm);
  ~BeatTrackingModelTf() override = default;

  // The base initialisation, then "fft_len" (1024), "pad_type" (0),
  // "frame_shift" (441), "window_len" (1024), "window_type" (0), "fps"
  // (100), "beats_per_bar" ("3 4"), "min_bpm" (55), "max_bpm" (215),
  // "dbn_chunk_size" (0), "use_madmon_only" (false), "feature_version" (2),
  // "chunk_size" (600), "input_node_name", "output_node_name" (""),
  // "nn_type" (0). A failing base status is answered as it is, and no key is
  // read when the model XML did not parse; 615 (one line, the decoder
  // dropped) for a feature version whose parts this build leaves out
  // (versions 0 and 1 in the trimmed build, unless use_madmon_only); 615
  // (one ERROR line) for settings beyond the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples at 44.1 kHz (further inputs are ignored).
  // 0 with one float tensor of 2 x B values; 620 without a decoder, 640
  // for no input, 615 for a chunk size below 1, 612 for an input longer than
  // the front end takes or, in frame-by-frame decoding, an odd frame count,
  // 432 when the network answers other than three values per frame, or the
  // failing network call's status (outputs untouched on every failure).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  // Network variant whose chunks go one call each.
  static constexpr int kPerChunkNnType = 4;

  // Whether the features of these settings are built whole; logs why not.
  static bool FeatureBuilt(int feature_version, bool use_madmon_only);

  const FrameSettings& frame_settings() const { return frame_; }
  float fps() const { return fps_; }
  const std::vector<uint32_t>& beats_per_bar() const { return beats_per_bar_; }
  float min_bpm() const { return min_bpm_; }
  float max_bpm() const { return max_bpm_; }
  uint32_t dbn_chunk_size() const { return dbn_chunk_size_; }
  bool use_madmon_only() const { return use_madmon_only_; }
  int feature_version() const { return feature_version_; }
  int chunk_size() const { return chunk_size_; }
  const std::string& input_node_name() const { return input_node_name_; }
  const std::string& output_node_name() const { return output_node_name_; }
  int nn_type() const { return nn_type_; }

 private:
  // The network's answer for every chunk, three values per frame.
  int RunChunks(const std::vector<float>& buffer, int64_t chunks, int64_t dim,
                std::vector<float>* activations);

  FrameSettings frame_{1024, 441, 1024, 0, 0, 44100};
  float fps_ = 100.0f;
  std::vector<uint32_t> beats_per_bar_{3, 4};
  float min_bpm_ = 55.0f;
  float max_bpm_ = 215.0f;
  uint32_t dbn_chunk_size_ = 0;
  bool use_madmon_only_ = false;
  int feature_version_ = 2;
  int chunk_size_ = 600;
  std::string input_node_name_;
  std::string output_node_name_;
  int nn_type_ = 0;
};

}  // namespace kivo
