// What the segment-embedding music models share: their front-end keys, the
// power spectrogram of fixed-length segments laid out bin after bin (frames
// of one bin contiguous) in batches of `chunk_size` segments, and one
// network run per batch that answers an embedding per segment. Absent from
// the trimmed build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kivo_engine/src/models/music/music_model.h"

namespace kivo {

class SegmentEmbeddingModel : public MusicModel {
 public:
  ~SegmentEmbeddingModel() override = default;

  const FrameSettings& frame_settings() const { return frame_; }
  int chunk_size() const { return chunk_size_; }
  int streaming_spec_time() const { return streaming_spec_time_; }
  const std::string& input_node_name() const { return input_node_name_; }
  const std::vector<std::string>& output_node_names() const { return output_node_names_; }
  const std::vector<int32_t>& input_dims() const { return input_dims_; }

 protected:
  // The segments of one call: their spectrograms, bin-major, for whole
  // batches (the rows after the last segment stay zero).
  struct SegmentBatch {
    std::vector<float> values;
    int64_t segments = 0;
    int64_t chunks = 0;
    int64_t frames = 0;  // F, per segment
    int64_t bins = 0;    // B = fft_len / 2 + 1
  };

  SegmentEmbeddingModel() = default;

  // Reads "fft_len" (512), "frame_shift" (256), "window_len" (512),
  // "pad_type" (1), "window_type" (1), "sample_rate" (16000),
  // "input_node_name" ("audio_spec_input"), "output_node_name"
  // ("embed_output"), "input_dims" (32 257 626), "streaming_spec_time" (10)
  // and "chunk_size" (32), in that order. 0, or 615 after one ERROR line
  // naming `model_name` when the settings could never run: a segment length,
  // rate or batch size below 1, a segment longer than the front end takes,
  // a spectrum that gives no frame, or a batch too large for one network
  // input, and for settings beyond the bounds of settings_bounds.h. Forward
  // then answers 615. Only after InitBase answered true.
  int ReadSegmentKeys(const char* model_name);
  // Whether the last Init accepted the settings.
  bool configured() const { return configured_; }
  // A model's own check found the settings unusable after all.
  void RefuseSettings() { configured_ = false; }
  // Samples per segment: streaming_spec_time x sample_rate.
  int64_t SegmentSamples() const {
    return int64_t{streaming_spec_time_} * frame_.sample_rate;
  }

  // The squared spectrum magnitudes of the segments of x (n samples) that
  // start at the given samples: a segment reaching past the end (or
  // starting at or past it) is the samples that remain followed by zeros.
  // Frame k of bin b of segment s lands at k + F x (b + s x B). 0, or 612
  // (one ERROR line) when the front end gives other than F x B values.
  int ComputeSegments(const float* x, int64_t n, const std::vector<int64_t>& starts,
                      SegmentBatch* batch) const;
  // One network run per batch on [chunk_size, B, F]; every float of output
  // 0 of each run, in order, into *embeddings and the floats per segment
  // into *dim. The decoder's status, or 432 (one ERROR line) when a run
  // answers no whole, equal number of floats per row.
  int EmbedSegments(const SegmentBatch& batch, std::vector<float>* embeddings, int64_t* dim);

 private:
  FrameSettings frame_;
  int chunk_size_ = 0;
  int streaming_spec_time_ = 0;
  std::string input_node_name_;
  std::vector<std::string> output_node_names_;
  std::vector<int32_t> input_dims_;
  bool configured_ = false;
};

}  // namespace kivo
