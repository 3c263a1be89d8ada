#include "kivo_engine/src/models/separation/separation_front_end.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kivo_engine/src/audio/mss_feature.h"
#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/models/music/music_model.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {

int SeparationNetBins(SeparationLayout layout, int fft_len) {
  return layout == SeparationLayout::kChannelFrameBin ? fft_len / 2 + 1 : fft_len / 2;
}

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
  const Spectrum spectrum(s.fft_len, s.frame_shift, s.window_len, s.pad_type, s.window_type);
  if (!spectrum.valid()) return false;  // logged there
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

int SeparationFrontEnd::Analyse(const float* samples, int n, int channels) {
  const SeparationSettings& s = settings_;
  MusicSourceSeparationFeature feature(s.fft_len, s.frame_shift, s.window_len, s.pad_type,
                                       s.window_type, use_wav_);
  n_ = std::max(n, 0);
  channels_ = channels == 1 ? 1 : 2;
  frames_ = feature.NumFrames(n_);
  bins_ = s.fft_len / 2 + 1;
  net_bins_ = SeparationNetBins(layout_, s.fft_len);
  if (frames_ < 1) {
    KIVO_LOG(kLogError) << "No enough audio length.\n";
    return kMusicNoEnoughAudio;
  }
  if (int64_t{frames_ - 1} * s.frame_shift + s.fft_len > std::numeric_limits<int>::max()) {
    KIVO_LOG(kLogError) << "Input of " << n_ << " samples per channel is longer than the "
                        << "reconstruction takes.\n";
    return kMusicNoEnoughAudio;
  }
  chunks_ = CeilDiv(frames_, s.chunk_size);
  block_values_ = int64_t{s.chunk_size} * net_bins_ * channels_;
  for (int h = 0; h < channels_; ++h) {
    feature.Process(samples + static_cast<size_t>(h) * static_cast<size_t>(n_), n_);
    mag_[h] = feature.GetMagnitude();
    angle_[h] = feature.GetOutput();
    if (mag_[h].NumRows() != frames_ || mag_[h].NumCols() != bins_) {
      KIVO_LOG(kLogError) << "No enough audio length.\n";
      return kMusicNoEnoughAudio;
    }
    if (use_wav_) {
      const int64_t length = int64_t{feature.ChunkNum()} * feature.ChunkSize() * s.fft_len;
      if (length > std::numeric_limits<int>::max()) {
        KIVO_LOG(kLogError) << "The waveform of " << n_ << " samples is too long to keep.\n";
        return -1;
      }
      wave_[h].assign(static_cast<size_t>(length), 0.0f);
      if (feature.CopyWave(wave_[h].data(), static_cast<int>(length)) != 0) return -1;
    }
  }
  FillInput();
  return 0;
}

void SeparationFrontEnd::FillInput() {
  const int f = settings_.chunk_size;
  input_.assign(static_cast<size_t>(block_values_) * static_cast<size_t>(chunks_), 0.0f);
  for (int h = 0; h < channels_; ++h) {
    for (int b = 0; b < net_bins_; ++b) {
      const float* column = mag_[h].ColumnPtr(b);
      for (int t = 0; t < frames_; ++t) {
        const int c = t / f;
        const int64_t at = block_values_ * c +
                           SeparationBlockIndex(layout_, channels_, f, net_bins_, h, t - c * f, b);
        input_[static_cast<size_t>(at)] = column[t];
      }
    }
  }
}

void SeparationFrontEnd::WriteBack(int chunk, const float* answer) {
  const int f = settings_.chunk_size;
  const int first = chunk * f;
  const int last = std::min(frames_, first + f);
  for (int h = 0; h < channels_; ++h) {
    for (int b = 0; b < net_bins_; ++b) {
      float* column = mag_[h].ColumnPtr(b);
      for (int t = first; t < last; ++t) {
        column[t] = answer[SeparationBlockIndex(layout_, channels_, f, net_bins_, h, t - first, b)];
      }
    }
  }
}

int SeparationFrontEnd::RunChunks(const ChunkCall& call) {
  std::vector<std::vector<float>> answer;
  for (int c = 0; c < chunks_; ++c) {
    const int status = call(c, input_.data() + static_cast<size_t>(block_values_) * c, &answer);
    if (status != 0) return status;
    const int64_t got = answer.empty() ? 0 : static_cast<int64_t>(answer[0].size());
    if (got != block_values_) {
      KIVO_LOG(kLogError) << "Invalid network output length: " << got << " of chunk " << c
                          << ", required " << block_values_ << ".\n";
      return kMusicBadOutputLength;
    }
    WriteBack(c, answer[0].data());
  }
  return 0;
}

void SeparationFrontEnd::Synthesise(std::vector<Tensor>* outputs) {
  const SeparationSettings& s = settings_;
  const int64_t length = int64_t{frames_ - 1} * s.frame_shift + s.fft_len;
  const int64_t half = s.fft_len / 2;
  Spectrum spectrum(s.fft_len, s.frame_shift, s.window_len, s.pad_type, s.window_type);
  std::vector<float> buffer(static_cast<size_t>(length));
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({int64_t{n_} * channels_}), 0);
  float* out = outputs->back().FloatData();
  for (int h = 0; h < channels_; ++h) {
    spectrum.InverseFrames(mag_[h], angle_[h], buffer.data(), static_cast<int>(length), frames_,
                           bins_, false);
    // With settings whose frames are not centred the buffer may end before
    // n samples past the head; the rest is silence.
    const int64_t kept = std::clamp<int64_t>(length - half, 0, n_);
    for (int64_t i = 0; i < kept; ++i)
      out[i * channels_ + h] = buffer[static_cast<size_t>(half + i)];
    for (int64_t i = kept; i < n_; ++i) out[i * channels_ + h] = 0.0f;
  }
}

}  // namespace kivo
