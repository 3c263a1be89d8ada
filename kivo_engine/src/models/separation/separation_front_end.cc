/*
 * Carries a mixture through a network in chunks of frames and rebuilds a waveform from the
 * answers. Analyse must come first, as it records the sample pointer and the sizes that the later
 * steps index with; RunChunks then does the spectral work, and Synthesise moves the finished
 * tensor out. Inside a chunk the network's magnitudes overwrite the mixture's, while the phases
 * stay as analysed. The open_ buffers carry unfinished samples from one chunk to the next, so a
 * chunk boundary is overlap-added like any other frame boundary.
 */
#include "kivo_engine/src/models/separation/separation_front_end.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kivo_engine/src/audio/mss_feature.h"
#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/models/music/music_model.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {

// An fft_len of 2048 gives 1025 or 1024 bins; the smaller count leaves out the topmost one.
int SeparationNetBins(SeparationLayout layout, int fft_len) {
  return layout == SeparationLayout::kChannelFrameBin ? fft_len / 2 + 1 : fft_len / 2;
}

// For h = 1, j = 3, b = 2 in stereo: kBinFrameChannel with 256 frames gives (2 * 256 + 3) * 2 + 1
// = 1031, and kChannelFrameBin with 301 frames of 1025 bins gives (301 + 3) * 1025 + 2 = 311602.
// The stride is the full chunk_size even when the last chunk has fewer frames. The first factor is
// widened so that the products are formed in 64 bits.
int64_t SeparationBlockIndex(SeparationLayout layout, int channels, int chunk_size, int net_bins,
                             int h, int j, int b) {
  switch (layout) {
    case SeparationLayout::kBinFrameChannel:
      return (int64_t{b} * chunk_size + j) * channels + h;
    case SeparationLayout::kFrameBinChannel:
      return (int64_t{j} * net_bins + b) * channels + h;
    case SeparationLayout::kChannelFrameBin:
      break;
  }
  return (int64_t{h} * chunk_size + j) * net_bins + b;
}

bool SeparationSettingsUsable(const SeparationSettings& s) {
  // The spectrum only warns about these: an unknown window is all zeros
  // (the answer would be silence), an unknown padding gives no frame.
  if (s.window_type < kWindowHann || s.window_type > kWindowRect || s.pad_type < kPadCenterZeros ||
      s.pad_type > kPadTail) {
    KIVO_LOG(kLogError) << "Invalid window_type " << s.window_type << " or pad_type " << s.pad_type
                        << ".\n";
    return false;
  }
  // One network run per chunk of frames of both channels' bins.
  const int bounds =
      SettingsBounds("Source separation")
          .Frame(s.fft_len, s.window_len, s.frame_shift)
          .Runs("chunk_size x (fft_len / 2 + 1) x 2",
                int64_t{s.chunk_size} * (std::max(s.fft_len, 0) / 2 + 1) * 2,
                "chunk_size x frame_shift", int64_t{s.chunk_size} * s.frame_shift)
          .Status();
  if (bounds != 0) return false;
  // Built only to ask whether the spectrum accepts these settings.
  const Spectrum spectrum(s.fft_len, s.frame_shift, s.window_len, s.pad_type, s.window_type);
  if (!spectrum.valid()) return false;  // logged there
  // Sized for two channels whatever the model uses, so a mono model is held to the stereo limit.
  if (s.chunk_size < 1 ||
      int64_t{s.chunk_size} * (s.fft_len / 2 + 1) * 2 > std::numeric_limits<int32_t>::max()) {
    KIVO_LOG(kLogError) << "Invalid chunk_size " << s.chunk_size << " for fft_len " << s.fft_len
                        << ".\n";
    return false;
  }
  return true;
}

SeparationFrontEnd::SeparationFrontEnd(const SeparationSettings& settings, SeparationLayout layout,
                                       bool use_wav)
    : settings_(settings), layout_(layout), use_wav_(use_wav) {}

// Computes no spectra. With 700 frames and a chunk_size of 301 there are three chunks, the last
// holding 98 frames. A negative n counts as an empty signal, and any channel count other than 1 is
// handled as 2.
int SeparationFrontEnd::Analyse(const float* samples, int n, int channels) {
  const SeparationSettings& s = settings_;
  analysis_ = std::make_unique<SpectrumProcessor>(s.fft_len, s.frame_shift, s.window_len,
                                                  s.pad_type, s.window_type);
  analysis_->SetRealMagNeeded();
  samples_ = samples;
  n_ = std::max(n, 0);
  channels_ = channels == 1 ? 1 : 2;
  frames_ = analysis_->NumFrames(n_);
  bins_ = s.fft_len / 2 + 1;
  net_bins_ = SeparationNetBins(layout_, s.fft_len);
  if (frames_ < 1) {
    KIVO_LOG(kLogError) << "No enough audio length.\n";
    return kMusicNoEnoughAudio;
  }
  // Bounds the full overlap-add length, which is larger than the input; it is formed in 64 bits so
  // that the test itself cannot overflow.
  if (int64_t{frames_ - 1} * s.frame_shift + s.fft_len > std::numeric_limits<int>::max()) {
    KIVO_LOG(kLogError) << "Input of " << n_ << " samples per channel is longer than the "
                        << "reconstruction takes.\n";
    return kMusicNoEnoughAudio;
  }
  chunks_ = CeilDiv(frames_, s.chunk_size);
  block_values_ = int64_t{s.chunk_size} * net_bins_ * channels_;
  wave_values_ = use_wav_ ? int64_t{s.chunk_size} * s.fft_len * channels_ : 0;
  return 0;
}

int SeparationFrontEnd::RunChunks(const ChunkCall& call) {
  const SeparationSettings& s = settings_;
  inverse_ =
      std::make_unique<Spectrum>(s.fft_len, s.frame_shift, s.window_len, s.pad_type, s.window_type);
  row_mag_.Resize(1, bins_);
  row_angle_.Resize(1, bins_);
  // No earlier frame reaches into the first one, and a repeated run must not start with the tail
  // of the last.
  for (int h = 0; h < channels_; ++h) open_[h].assign(static_cast<size_t>(s.fft_len), 0.0f);
  // Every sample is written: the kept ones by the overlap-add, the rest
  // (past the last frame's reach) silence.
  output_ = Tensor(TensorDims::FromVector({int64_t{n_} * channels_}), 0);
  std::fill_n(output_.FloatData(), static_cast<size_t>(n_) * channels_, 0.0f);
  // The same vector goes to each call and still holds the previous chunk's answer, so the call
  // must replace it before returning 0.
  std::vector<std::vector<float>> answer;
  for (int c = 0; c < chunks_; ++c) {
    const int first = c * s.chunk_size;
    const int count = std::min(s.chunk_size, frames_ - first);
    const int analysed = AnalyseChunk(first, count);
    if (analysed != 0) return analysed;
    const int status = call(c, input_.data(), use_wav_ ? wave_.data() : nullptr, &answer);
    if (status != 0) return status;
    const int64_t got = answer.empty() ? 0 : static_cast<int64_t>(answer[0].size());
    // WriteBack indexes the answer by the block layout without checks of its own, so a wrong
    // length has to stop here.
    if (got != block_values_) {
      KIVO_LOG(kLogError) << "Invalid network output length: " << got << " of chunk " << c
                          << ", required " << block_values_ << ".\n";
      return kMusicBadOutputLength;
    }
    WriteBack(count, answer[0].data());
    SynthesiseChunk(first, count);
  }
  return 0;
}

int SeparationFrontEnd::AnalyseChunk(int first, int count) {
  const int f = settings_.chunk_size;
  // The block keeps its full size for a short last chunk: with 98 of 301 frames, slots 98 to 300
  // stay zero.
  input_.assign(static_cast<size_t>(block_values_), 0.0f);
  for (int h = 0; h < channels_; ++h) {
    analysis_->ProcessFrameRange(samples_ + static_cast<size_t>(h) * static_cast<size_t>(n_), n_,
                                 first, count);
    if (analysis_->Output().NumRows() != count || analysis_->Output().NumCols() != bins_) {
      KIVO_LOG(kLogError) << "No enough audio length.\n";
      return kMusicNoEnoughAudio;
    }
    // Copies are kept per channel because analysis_ is used again for the next channel and
    // WriteBack later writes into mag_.
    mag_[h] = analysis_->Output().Clone();
    angle_[h] = analysis_->ComputeAngle().Clone();
    for (int b = 0; b < net_bins_; ++b) {
      const float* column = mag_[h].ColumnPtr(b);
      for (int t = 0; t < count; ++t) {
        input_[static_cast<size_t>(
            SeparationBlockIndex(layout_, channels_, f, net_bins_, h, t, b))] = column[t];
      }
    }
  }
  if (use_wav_) CutWave(first, count);
  return 0;
}

void SeparationFrontEnd::CutWave(int first, int count) {
  // As MusicSourceSeparationFeature cuts them: slot j holds the raw samples
  // from frame (first + j)'s hop on; the last four slots of a chunk stay
  // empty, as the networks were trained.
  const SeparationSettings& s = settings_;
  wave_.assign(static_cast<size_t>(wave_values_), 0.0f);
  // Zero or negative when count does not exceed kEmptyTailSlots; the loop then does not run and
  // the whole block stays zero.
  const int slots = count - MusicSourceSeparationFeature::kEmptyTailSlots;
  for (int j = 0; j < slots; ++j) {
    const int64_t from = int64_t{first + j} * s.frame_shift;
    // A frame that would reach past the signal keeps zeros there.
    const int64_t take = std::clamp<int64_t>(n_ - from, 0, s.fft_len);
    for (int h = 0; h < channels_; ++h) {
      const float* samples = samples_ + static_cast<size_t>(h) * static_cast<size_t>(n_) + from;
      // Channels are interleaved inside a slot: in stereo with fft_len 2048, slot 1 of channel 1
      // starts at 4097 and its sample k = 2 lands at 4101.
      float* slot = wave_.data() + static_cast<size_t>(j) * s.fft_len * channels_ + h;
      for (int64_t k = 0; k < take; ++k) slot[k * channels_] = samples[k];
    }
  }
}

// Uses the same index as AnalyseChunk and reads only the first count slots, so answers for padded
// slots are dropped. In the layouts with fft_len / 2 bins the topmost bin is not touched and keeps
// the mixture's magnitude.
void SeparationFrontEnd::WriteBack(int count, const float* answer) {
  const int f = settings_.chunk_size;
  for (int h = 0; h < channels_; ++h) {
    for (int b = 0; b < net_bins_; ++b) {
      float* column = mag_[h].ColumnPtr(b);
      for (int t = 0; t < count; ++t) {
        column[t] = answer[SeparationBlockIndex(layout_, channels_, f, net_bins_, h, t, b)];
      }
    }
  }
}

// Frames must arrive in order, since open[0] stands for position t * hop of the full overlap-add.
// The output begins half a frame into it: with fft_len 2048 and hop 441, frame 2 releases
// positions 882 to 1322, which map to outputs -142 to 298, so its first 142 values are dropped.
void SeparationFrontEnd::SynthesiseChunk(int first, int count) {
  const SeparationSettings& s = settings_;
  const int64_t hop = s.frame_shift;
  const int64_t n = s.fft_len;
  const int64_t half = n / 2;
  // The whole-signal overlap-add's length, of which the output keeps the
  // part past the first half frame.
  const int64_t length = int64_t{frames_ - 1} * hop + n;
  // Outputs from kept up to n_ are not written here and stay at the zeros RunChunks filled in.
  const int64_t kept = std::clamp<int64_t>(length - half, 0, n_);
  float* out = output_.FloatData();
  for (int h = 0; h < channels_; ++h) {
    std::vector<float>& open = open_[h];
    for (int t = first; t < first + count; ++t) {
      for (int b = 0; b < bins_; ++b) {
        row_mag_.At(0, b) = mag_[h].At(t - first, b);
        row_angle_.At(0, b) = angle_[h].At(t - first, b);
      }
      const bool last = t == frames_ - 1;
      inverse_->InverseFrame(row_mag_, row_angle_, bins_, open.data(), t, false, true, last);
      // Frame t finished the positions before the next frame's first (all
      // of its own when it is the last); they go out, the rest moves down.
      const int64_t start = int64_t{t} * hop;
      // With a hop longer than the frame only n positions exist to release, and the gap before the
      // next frame stays silent.
      const int64_t done = last ? n : std::min(hop, n);
      for (int64_t k = 0; k < done; ++k) {
        const int64_t i = start + k - half;
        if (i >= 0 && i < kept) out[i * channels_ + h] = open[static_cast<size_t>(k)];
      }
      if (last) break;
      // For hop 441 and fft_len 2048, values 441 to 2047 move to 0 to 1606 and 1607 to 2047 are
      // cleared for the next frame to add onto. Copying toward the front is what lets std::copy
      // work on overlapping ranges.
      std::copy(open.begin() + done, open.end(), open.begin());
      std::fill(open.end() - done, open.end(), 0.0f);
    }
  }
}

// Leaves an empty tensor behind, so another result needs another RunChunks.
void SeparationFrontEnd::Synthesise(std::vector<Tensor>* outputs) {
  outputs->clear();
  outputs->push_back(std::move(output_));
  output_ = Tensor();
}

}  // namespace kivo
