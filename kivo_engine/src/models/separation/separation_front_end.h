// The signal path the three source-separation models share around their
// networks. The mixture (two channels one after the other, or one channel)
// is taken a chunk of `chunk_size` STFT frames at a time: per channel the
// chunk's magnitudes and phases, the magnitudes laid out in the model's
// order for the network, the network's answer in their place, and the
// chunk's frames overlap-added with the mixture's own phase into the
// output, trimmed to the input length and interleaved. Only one chunk's
// spectra are ever held, so a call needs about its output and a few chunks'
// worth of memory, however long the mixture.
//
//   SeparationFrontEnd front(settings, SeparationLayout::kBinFrameChannel, false);
//   front.Analyse(samples, n, 2);              // checks and counts only
//   front.RunChunks(call);                     // chunk after chunk
//   front.Synthesise(outputs);                 // one interleaved tensor of 2n
//
// Not in the trimmed build.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/matrix/matrix_float.h"
#include "kivo_engine/src/tensor/tensor.h"

namespace kivo {

// The frame settings of a separation model and its chunk length, named
// after their keys (window_len 0 means fft_len).
struct SeparationSettings {
  int fft_len = 0;
  int frame_shift = 0;
  int window_len = 0;
  int pad_type = 0;
  int window_type = 0;
  int chunk_size = 0;
};

// The order of the values inside one chunk's block, h the channel, j the
// frame slot (0 .. F - 1), b the bin (0 .. B - 1).
enum class SeparationLayout {
  kBinFrameChannel,  // (b * F + j) * 2 + h, B = N / 2
  kFrameBinChannel,  // (j * B + b) * 2 + h, B = N / 2
  kChannelFrameBin,  // (h * F + j) * B + b, B = N / 2 + 1 (mono: j * B + b)
};

// Bins a layout gives the network for fft_len n.
int SeparationNetBins(SeparationLayout layout, int fft_len);
// Where value (h, j, b) stands in a chunk block of `chunk_size` frames of
// `net_bins` bins and `channels` channels.
int64_t SeparationBlockIndex(SeparationLayout layout, int channels, int chunk_size, int net_bins,
                             int h, int j, int b);

// Whether the settings can ever run: a known window and padding, settings
// within the bounds of settings_bounds.h, a frame the spectrum accepts, an
// inverse it can make and a chunk of at least one frame. Logs why not.
bool SeparationSettingsUsable(const SeparationSettings& s);

class SeparationFrontEnd {
 public:
  // One network run on chunk `chunk`'s block (block_values() floats at
  // `block`; with use_wav, the chunk's waveform frames, wave_values()
  // floats at `wave`, else null); its status, and on 0 the answer's first
  // output in *answer.
  using ChunkCall = std::function<int(int chunk, const float* block, const float* wave,
                                      std::vector<std::vector<float>>* answer)>;

  // use_wav: hand each chunk's raw waveform frames to the call as well (see
  // MusicSourceSeparationFeature for what they hold); its chunks are the
  // feature's own 256 frames, so chunk_size must then be 256.
  SeparationFrontEnd(const SeparationSettings& settings, SeparationLayout layout, bool use_wav);
  SeparationFrontEnd(const SeparationFrontEnd&) = delete;
  SeparationFrontEnd& operator=(const SeparationFrontEnd&) = delete;

  // Takes `channels` (1 or 2) channels of n samples each, stored one after
  // the other from `samples`, which must stay valid until RunChunks ends.
  // 0, or 612 when the settings give no frame for n samples (with one
  // ERROR line).
  int Analyse(const float* samples, int n, int channels);

  // Every chunk in order: its spectra and network input, the call, the
  // answer written over the chunk's magnitudes, the chunk's frames into the
  // output. The first nonzero status of `call` ends the loop and is
  // answered; an answer's first output of another length than
  // block_values() answers 432 (one ERROR line).
  int RunChunks(const ChunkCall& call);

  // Hands the output over: outputs is cleared and gets one float tensor of
  // channels x n values (interleaved for two channels).
  void Synthesise(std::vector<Tensor>* outputs);

  int samples_per_channel() const { return n_; }
  int channels() const { return channels_; }
  int frames() const { return frames_; }
  int bins() const { return bins_; }
  int net_bins() const { return net_bins_; }
  int chunks() const { return chunks_; }
  int64_t block_values() const { return block_values_; }
  // chunk_size x fft_len x channels: one chunk's waveform frames.
  int64_t wave_values() const { return wave_values_; }

 private:
  // The chunk of frames [first, first + count): spectra, network input and
  // (with use_wav) waveform frames. 0, or 612 (one ERROR line).
  int AnalyseChunk(int first, int count);
  void CutWave(int first, int count);
  void WriteBack(int count, const float* answer);
  // Overlap-adds the chunk's frames into the output, channel by channel.
  void SynthesiseChunk(int first, int count);

  const SeparationSettings settings_;
  const SeparationLayout layout_;
  const bool use_wav_;
  const float* samples_ = nullptr;
  int n_ = 0;
  int channels_ = 0;
  int frames_ = 0;
  int bins_ = 0;
  int net_bins_ = 0;
  int chunks_ = 0;
  int64_t block_values_ = 0;
  int64_t wave_values_ = 0;
  // The chunk in hand: per channel its magnitudes and phases, the network
  // input, the waveform frames.
  std::unique_ptr<SpectrumProcessor> analysis_;
  MatrixFloat mag_[2];
  MatrixFloat angle_[2];
  std::vector<float> input_;
  std::vector<float> wave_;
  // The inverse, and per channel the output positions the next frame
  // reaches (fft_len of them, from that frame's first), still open.
  std::unique_ptr<Spectrum> inverse_;
  MatrixFloat row_mag_;
  MatrixFloat row_angle_;
  std::vector<float> open_[2];
  Tensor output_;
};

}  // namespace kivo
