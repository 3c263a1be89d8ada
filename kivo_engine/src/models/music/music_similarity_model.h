// "MusicSimilarityModel": one embedding vector for a piece of music, so that
// two pieces compare by their vectors. The signal is cut into segments of
// `streaming_spec_time` seconds (the samples after the last whole segment
// are dropped; a signal shorter than one segment is one zero-padded
// segment), each segment's power spectrogram goes to the network in batches
// of `chunk_size`, and the answer is the mean of the segments' embeddings.
// Absent from the trimmed build.
#pragma once

#include <vector>

#include "kivo_engine/src/models/music/segment_embedding_model.h"

namespace kivo {

class MusicSimilarityModel : public SegmentEmbeddingModel {
 public:
  // The registry's form: member defaults only, no key read.
  MusicSimilarityModel() = default;
  ~MusicSimilarityModel() override = default;

  // The base initialisation, then the segment keys (SegmentEmbeddingModel::
  // ReadSegmentKeys). 0, 615 for settings that could never run, or the
  // failing base status when the model XML did not parse (no key read).
  int Init(const SubmodelPack& pack) override;
  // Input 0: mono float samples at sample_rate (further inputs are
  // ignored). 0 with one float tensor of D values, the mean over the real
  // segments (the filler rows of the last batch do not count); 620 without a
  // decoder, 640 for no input, 615 when Init refused its settings, 612 for
  // an input longer than the front end takes, 432 for a network answer of no
  // whole embedding per segment, or the network's status (outputs untouched
  // on every failure).
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;
};

}  // namespace kivo
