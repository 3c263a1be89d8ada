/*
 * Cuts audio into fixed-length segments and turns them into embeddings, running the network on
 * chunk_size segments at a time. ReadSegmentKeys loads and checks the settings and must succeed
 * before the other two methods are used, since they divide by chunk_size_ and build the front end
 * from frame_. ComputeSegments then fills a SegmentBatch with squared spectra, padded with zero
 * rows to whole chunks. EmbedSegments sends that batch to the network chunk by chunk and joins the
 * answers into one array of rows.
 */
#include "kivo_engine/src/models/music/segment_embedding_model.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// The most values one network input may hold (one batch of segments).
constexpr int64_t kMaxBatchValues = std::numeric_limits<int32_t>::max();

}  // namespace

// Returns 0 only when every check passes. configured_ is cleared first and set last, so a failed
// call leaves it false even though other members already hold the new values. model_name serves
// the error messages only.
int SegmentEmbeddingModel::ReadSegmentKeys(const char* model_name) {
  configured_ = false;
  frame_ = FrameSettings{512, 256, 512, 1, 1, 16000};
  ReadFrameSettings(&frame_);
  const ParamParser& p = *params_;
  input_node_name_ = p.GetString("input_node_name", "audio_spec_input");
  output_node_names_ = {p.GetString("output_node_name", "embed_output")};
  input_dims_ = p.GetVector<int32_t>("input_dims", {32, 257, 626});
  streaming_spec_time_ = p.GetInt("streaming_spec_time", 10);
  chunk_size_ = p.GetInt("chunk_size", 32);

  const struct {
    const char* key;
    int value;
  } positive[] = {{"streaming_spec_time", streaming_spec_time_},
                  {"sample_rate", frame_.sample_rate},
                  {"chunk_size", chunk_size_}};
  // Runs before anything is derived from these values: a zero chunk_size would later be a divisor
  // in ComputeSegments and EmbedSegments.
  for (const auto& setting : positive) {
    if (setting.value < 1) {
      KIVO_LOG(kLogError) << model_name << " needs a positive " << setting.key << ", got "
                          << setting.value << ".\n";
      return kMusicBadRequest;
    }
  }
  // The spectrum processor takes its sample count as an int, so a longer segment must be refused
  // before the casts below.
  const int64_t length = SegmentSamples();
  if (length > std::numeric_limits<int>::max()) {
    KIVO_LOG(kLogError) << model_name << " cannot take segments of " << length << " samples.\n";
    return kMusicBadRequest;
  }
  // The front end is built again in every Forward; built here once, it
  // shows whether these settings can give a frame at all.
  const SpectrumProcessor spectrum(frame_.fft_len, frame_.frame_shift, frame_.window_len,
                                   frame_.pad_type, frame_.window_type);
  const int64_t frames = spectrum.spectrum().valid() ? spectrum.NumFrames(static_cast<int>(length))
                                                     : 0;
  const int64_t bins = spectrum.NumBins();
  if (frames < 1 || bins < 1) {
    KIVO_LOG(kLogError) << model_name << " settings give no spectrum frame for a segment of "
                        << length << " samples.\n";
    return kMusicBadRequest;
  }
  // Dividing the limit avoids forming a product that might overflow, and the check above ensures
  // that the divisor is not zero. For 626 frames of 257 bins a segment has 160882 values, so a
  // chunk_size of up to 13348 passes here.
  if (chunk_size_ > kMaxBatchValues / (frames * bins)) {
    KIVO_LOG(kLogError) << model_name << " batch of " << chunk_size_ << " segments of " << frames
                        << " x " << bins << " values is too large for one network input.\n";
    return kMusicBadRequest;
  }
  // One network run per chunk_size segments, all of them held at once.
  const int status =
      SettingsBounds(model_name)
          .Frame(frame_.fft_len, frame_.window_len, frame_.frame_shift)
          .SampleRate(frame_.sample_rate)
          .AtMost("streaming_spec_time x sample_rate", length, model_bounds::kMaxSegmentSamples)
          .Runs("chunk_size x segment spectrum values", chunk_size_ * frames * bins,
                "chunk_size x streaming_spec_time x sample_rate", chunk_size_ * length)
          .Status();
  if (status != 0) return status;
  configured_ = true;
  return 0;
}

// Fills batch with one block of squared spectrum values per entry of starts, in the same order. An
// empty starts gives zero chunks, no values and a result of 0. After a failure the batch is only
// partly filled and must not be used.
int SegmentEmbeddingModel::ComputeSegments(const float* x, int64_t n,
                                           const std::vector<int64_t>& starts,
                                           SegmentBatch* batch) const {
  const int64_t length = SegmentSamples();
  SpectrumProcessor spectrum(frame_.fft_len, frame_.frame_shift, frame_.window_len,
                             frame_.pad_type, frame_.window_type);
  batch->segments = static_cast<int64_t>(starts.size());
  // Rounds up to whole chunks, because each network run takes exactly chunk_size_ rows. With a
  // chunk size of 32, 33 segments need 2 chunks, and the 31 spare rows keep the zeros assigned
  // below.
  batch->chunks = (batch->segments + chunk_size_ - 1) / chunk_size_;
  batch->frames = spectrum.NumFrames(static_cast<int>(length));
  batch->bins = spectrum.NumBins();
  const int64_t per_segment = batch->frames * batch->bins;
  batch->values.assign(static_cast<size_t>(batch->chunks * chunk_size_ * per_segment), 0.0f);

  std::vector<float> padded;
  for (int64_t s = 0; s < batch->segments; ++s) {
    const int64_t start = starts[static_cast<size_t>(s)];
    const float* segment = nullptr;
    if (start >= 0 && start + length <= n) {
      segment = x + start;
    } else {
      // The samples that remain, then zeros.
      padded.assign(static_cast<size_t>(length), 0.0f);
      // A negative start is read from sample 0, and a start at or past n keeps nothing and yields
      // silence. For a length of 160000, n = 200000 and start = 160000, 40000 samples are copied
      // and 120000 zeros follow.
      const int64_t from = std::max<int64_t>(start, 0);
      const int64_t kept = std::min(length, std::max<int64_t>(n - from, 0));
      if (kept > 0) std::memcpy(padded.data(), x + from, static_cast<size_t>(kept) * sizeof(float));
      segment = padded.data();
    }
    spectrum.Process(segment, static_cast<int>(length));
    const MatrixFloat& magnitude = spectrum.Output();
    // The copy below relies on these dimensions: every segment owns exactly per_segment values,
    // and a matrix of another size would be read past its end or leave gaps.
    if (magnitude.NumRows() != batch->frames || magnitude.NumCols() != batch->bins) {
      KIVO_LOG(kLogError) << "No enough audio length.\n";
      return kMusicNoEnoughAudio;
    }
    // Column b of the frame-major matrix is bin b over the frames: the
    // bin-major layout is one contiguous run per bin.
    float* out = batch->values.data() + s * per_segment;
    // Value k of bin b in segment s ends up at s * per_segment + b * frames + k, the order that
    // the shape {chunk_size_, bins, frames} in EmbedSegments expects.
    for (int64_t b = 0; b < batch->bins; ++b, out += batch->frames) {
      const float* column = magnitude.ColumnPtr(b);
      for (int64_t k = 0; k < batch->frames; ++k) out[k] = column[k] * column[k];
    }
  }
  return 0;
}

// Appends one row of dim floats per slot of the batch, padding included: 33 segments in chunks of
// 32 give 64 rows, of which only the first batch.segments belong to real audio. The results are
// meaningful only when 0 is returned, and a batch without chunks returns 0 with no rows and dim 0.
int SegmentEmbeddingModel::EmbedSegments(const SegmentBatch& batch,
                                         std::vector<float>* embeddings, int64_t* dim) {
  const int64_t per_chunk = chunk_size_ * batch.frames * batch.bins;
  embeddings->clear();
  *dim = 0;
  std::vector<std::vector<float>> answer;
  for (int64_t c = 0; c < batch.chunks; ++c) {
    const int status =
        CallNetwork(input_node_name_, batch.values.data() + c * per_chunk,
                    {chunk_size_, batch.bins, batch.frames}, output_node_names_, &answer);
    if (status != 0) return status;
    // A missing answer counts as zero values and is rejected like an empty one. For 32 rows, 6144
    // values give a dim of 192, while 6150 leave a remainder of 6 and fail.
    const int64_t count = answer.empty() ? 0 : static_cast<int64_t>(answer[0].size());
    // Every run must answer the same whole number of floats per row, or
    // the rows of different runs would be averaged at different offsets.
    if (count == 0 || count % chunk_size_ != 0 || (c > 0 && count / chunk_size_ != *dim)) {
      KIVO_LOG(kLogError) << "Embedding output of " << count << " values for " << chunk_size_
                          << " segments.\n";
      embeddings->clear();
      return kMusicBadOutputLength;
    }
    *dim = count / chunk_size_;
    embeddings->insert(embeddings->end(), answer[0].begin(), answer[0].end());
  }
  return 0;
}

}  // namespace kivo
