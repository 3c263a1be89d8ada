/*
 * Turns one channel into STFT magnitudes and phases, counts the 256-frame chunks that cover them
 * and, on request, cuts the raw samples into matching frames. Process works in that order because
 * the cutting needs the frame and chunk counts. The copy and shape calls read what the last
 * Process left. A flag, not the counts, tells whether a waveform is held, since Reset drops the
 * waveform but leaves the counts standing.
 */
#include "kivo_engine/src/audio/mss_feature.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/shape_utils.h"

namespace kivo {

MusicSourceSeparationFeature::MusicSourceSeparationFeature(int fft_len, int frame_shift,
                                                           int window_len, int pad_type,
                                                           int window_type, bool use_wav)
    : FeatureExtractor(fft_len, frame_shift, window_len, pad_type, window_type, 16000),
      use_wav_(use_wav) {}

void MusicSourceSeparationFeature::Reset() {
  // Assigning a new vector gives the storage back, which clear() would not do.
  wave_ = std::vector<float>();
  has_wave_ = false;
  magnitude_.Release();
  FeatureExtractor::Reset();
}

int MusicSourceSeparationFeature::NumFrames(int num_samples) const {
  const SpectrumProcessor processor(fft_len_, frame_shift_, window_len_, pad_type_, window_type_);
  return processor.NumFrames(num_samples);
}

void MusicSourceSeparationFeature::Process(const float* samples, int num_samples) {
  Reset();
  {
    SpectrumProcessor processor(fft_len_, frame_shift_, window_len_, pad_type_, window_type_);
    processor.SetRealMagNeeded();
    processor.Process(samples, num_samples);
    output_ = processor.GetAngle();
    magnitude_ = processor.Output().Clone();
  }
  num_frames_ = static_cast<int>(magnitude_.NumRows());
  feature_dim_ = static_cast<int>(magnitude_.NumCols());
  // Rounded up: 600 frames make 3 chunks, the last one with 600 - 512 = 88 frames.
  chunk_num_ = CeilDiv(num_frames_, chunk_size_);
  if (use_wav_) CutWave(samples, num_samples);
}

void MusicSourceSeparationFeature::CutWave(const float* samples, int num_samples) {
  // Worked out in 64 bits because the product can pass the int range that CopyWave's length uses:
  // with fft_len 4096 a chunk takes 2^20 floats, so 2047 chunks fit and 2048 do not. A refused
  // waveform leaves has_wave_ false from Reset.
  const int64_t length = int64_t{chunk_num_} * chunk_size_ * fft_len_;
  if (length > std::numeric_limits<int>::max()) {
    KIVO_LOG(kLogError) << "The waveform of " << chunk_num_ << " chunks of " << chunk_size_
                        << " frames of " << fft_len_ << " samples is too long to keep.\n";
    return;
  }
  wave_.assign(static_cast<size_t>(std::max<int64_t>(length, 0)), 0.0f);
  has_wave_ = true;
  if (samples == nullptr || num_samples <= 0) return;
  for (int i = 0; i < chunk_num_; ++i) {
    const int frames_here =
        i < chunk_num_ - 1 ? chunk_size_ : num_frames_ - (chunk_num_ - 1) * chunk_size_;
    // Zero or negative for a last chunk of four frames or fewer, which then stays all zeros; 88
    // frames fill 84 slots.
    const int slots = frames_here - kEmptyTailSlots;
    for (int j = 0; j < slots; ++j) {
      const int64_t c = int64_t{i} * chunk_size_ + j;
      const int64_t from = c * frame_shift_;
      // A frame that would reach past the signal (fft_len above four hops)
      // keeps zeros there.
      const int64_t take = std::clamp<int64_t>(num_samples - from, 0, fft_len_);
      if (take > 0) {
        std::memcpy(wave_.data() + c * fft_len_, samples + from,
                    static_cast<size_t>(take) * sizeof(float));
      }
    }
  }
}

int MusicSourceSeparationFeature::CopyWave(float* dst, int len) const {
  // Must come before the length test: after Reset the counts still give the old length while wave_
  // is empty.
  if (!use_wav_ || !has_wave_) {
    KIVO_LOG(kLogError) << "No waveform kept: use_wav_ is "
                        << (use_wav_ ? "true but the last Process made none" : "false") << ".\n";
    return -1;
  }
  const int64_t want = int64_t{chunk_num_} * chunk_size_ * fft_len_;
  if (len != want || dst == nullptr) {
    KIVO_LOG(kLogError) << "Invalid waveform copy length " << len << ", the waveform holds " << want
                        << " values.\n";
    return -1;
  }
  if (len > 0) std::memcpy(dst, wave_.data(), static_cast<size_t>(len) * sizeof(float));
  return 0;
}

void MusicSourceSeparationFeature::GetWaveShape(int dims[3], int& count) const {
  count = 3;
  dims[0] = chunk_num_;
  dims[1] = chunk_size_;
  dims[2] = fft_len_;
}

// Counts whole chunks, so 600 frames report 3 x 256 = 768 rows while GetMagnitude holds the 600
// real ones.
void MusicSourceSeparationFeature::GetSpectrumShape(int dims[3], int& count) const {
  count = 3;
  dims[0] = chunk_num_;
  dims[1] = chunk_size_;
  dims[2] = feature_dim_;
}

}  // namespace kivo
