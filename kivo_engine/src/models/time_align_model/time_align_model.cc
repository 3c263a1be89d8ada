#include "kivo_engine/src/models/time_align_model/time_align_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common_util/finite_samples.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// Aligner settings: an anchor pairs with targets up to 100 frames later;
// peaks stand out of a 21 x 21 neighbourhood and above -56 dB; votes count
// offsets within a second and keys live five seconds.
constexpr int32_t kMaxPairDistance = 100;
constexpr float kPeakThresholdDb = -56.0f;
constexpr int32_t kPairLimit = 8;
constexpr int32_t kTimeHalfWidth = 10;
constexpr int32_t kFreqHalfWidth = 10;
constexpr int32_t kHistorySeconds = 5;
// Magnitudes below this floor count as the floor.
constexpr float kMagnitudeFloor = 0.00001f;
// A buffer beyond this many samples is no stream anyone aligns.
constexpr int64_t kMaxCapacity = int64_t{1} << 25;
// What the settings may make each second of audio cost: the spectrogram
// cells (bins x frames) the peak search visits, with a hop of at least a
// millisecond, a frame of at most 16384 samples, the rates a host plays
// and a buffer of at most a minute. The defaults use 16100 cells a second;
// a 4096-point frame every 441 samples at 44.1 kHz 204900.
constexpr int64_t kMaxCellsPerSecond = int64_t{1} << 20;
constexpr int32_t kMaxFramesPerSecond = 1000;
constexpr int32_t kMaxFftLen = 16384;
constexpr int32_t kMaxSampleRate = 384000;
constexpr int32_t kMaxBufferSeconds = 60;

}  // namespace

TimeAlignModel::TimeAlignModel(int fft_len, int frame_shift, int window_len, int /*unused*/,
                               int window_type, int sample_rate, int buffer_size) {
  Build(fft_len, frame_shift, window_len == 0 ? fft_len : window_len, window_type, sample_rate,
        buffer_size);
}

int TimeAlignModel::Build(int fft_len, int frame_shift, int window_len, int window_type,
                          int sample_rate, int buffer_size) {
  spectrum_.reset();
  aligner_a_.reset();
  aligner_b_.reset();
  const int64_t capacity = int64_t{sample_rate} * buffer_size;
  // Frames must overlap or touch (the kept tail is then inside the buffer),
  // a second must hold a frame, and the buffer must hold the head padding
  // and a whole frame.
  const bool usable = fft_len > 0 && fft_len % 2 == 0 && frame_shift > 0 &&
                      frame_shift <= fft_len && window_len > 0 && window_len <= fft_len &&
                      window_type >= 0 && window_type <= 5 && sample_rate >= frame_shift &&
                      buffer_size > 0 && capacity >= fft_len && capacity <= kMaxCapacity;
  if (!usable) {
    KIVO_LOG(kLogError) << "Unusable time align settings: sample_rate " << sample_rate
                        << ", fft_len " << fft_len << ", window_len " << window_len
                        << ", frame_shift " << frame_shift << ", window_type " << window_type
                        << ", buffer_size " << buffer_size << ".\n";
    return kTimeAlignBadSettings;
  }
  // Settings that could align but would take unbounded time or memory.
  // The rate is only the model's name for the samples' rate: the frames
  // over one sample bound the work per sample whatever the host plays.
  const int64_t frames_per_second = sample_rate / frame_shift;
  const int64_t cells_per_second = (int64_t{fft_len} / 2 + 1) * frames_per_second;
  const int64_t overlap = fft_len / frame_shift;
  const int64_t work =
      fft_len <= kMaxFftLen ? model_bounds::TransformWork(fft_len) / frame_shift : 0;
  if (sample_rate > kMaxSampleRate || fft_len > kMaxFftLen ||
      frames_per_second > kMaxFramesPerSecond || cells_per_second > kMaxCellsPerSecond ||
      buffer_size > kMaxBufferSeconds || fft_len > model_bounds::kMaxFrameOverlap * frame_shift ||
      work > model_bounds::kMaxTransformWorkPerSample) {
    KIVO_LOG(kLogError) << "Time align settings beyond the bounds: sample_rate " << sample_rate
                        << " (at most " << kMaxSampleRate << "), fft_len " << fft_len
                        << " (at most " << kMaxFftLen << "), " << frames_per_second
                        << " frames a second (at most " << kMaxFramesPerSecond << "), "
                        << cells_per_second << " bins a second (at most " << kMaxCellsPerSecond
                        << "), buffer_size " << buffer_size << " (at most " << kMaxBufferSeconds
                        << "), fft_len / frame_shift " << overlap << " (at most "
                        << model_bounds::kMaxFrameOverlap << "), transform work per sample "
                        << work << " (at most " << model_bounds::kMaxTransformWorkPerSample
                        << ").\n";
    return kTimeAlignSettingsBeyondBounds;
  }
  sample_rate_ = sample_rate;
  fft_len_ = fft_len;
  frame_shift_ = frame_shift;
  capacity_ = static_cast<int>(capacity);
  for (Stream* s : {&a_, &b_}) {
    s->samples.assign(static_cast<size_t>(capacity_), 0.0f);
    // The first frame of each stream is preceded by half a frame of zeros.
    s->fill = fft_len / 2;
    s->spectrogram.Release();
  }
  spectrum_ = std::make_unique<SpectrumProcessor>(fft_len, frame_shift, window_len, kPadNone,
                                                  window_type);
  const int32_t fps = static_cast<int32_t>(frames_per_second);
  const int32_t bins = fft_len / 2 + 1;
  for (std::unique_ptr<TimeAligner>* aligner : {&aligner_a_, &aligner_b_}) {
    *aligner = std::make_unique<TimeAligner>(bins, kMaxPairDistance, 0, fps,
                                             kHistorySeconds * fps, kPeakThresholdDb, kPairLimit,
                                             kTimeHalfWidth, kFreqHalfWidth);
  }
  return 0;
}

int TimeAlignModel::Init(const SubmodelPack& pack) {
  // No network: whatever the common step found, the model's own keys decide.
  BasicSubmodel::Init(pack);
  if (!params_) {
    params_ = std::make_shared<ParamParser>();
    params_->LoadDefault();
  }
  const int sample_rate = params_->GetInt("sample_rate", 16000);
  const int fft_len = params_->GetInt("fft_len", 320);
  const int window_len = params_->GetInt("window_len", 320);
  const int frame_shift = params_->GetInt("frame_shift", 160);
  const int window_type = params_->GetInt("window_type", 1);
  const int buffer_size = params_->GetInt("buffer_size", 5);
  return Build(fft_len, frame_shift, window_len, window_type, sample_rate, buffer_size);
}

bool TimeAlignModel::Push(Stream& stream, const float* block, int n) {
  kivocore::copyFiniteSamples(kivocore::span<const float>(block, static_cast<size_t>(n)),
                              kivocore::span<float>(stream.samples.data() + stream.fill,
                                                    static_cast<size_t>(n)));
  stream.fill += n;
  if (stream.fill < fft_len_) return false;

  const int frames = (stream.fill - fft_len_) / frame_shift_ + 1;
  spectrum_->ProcessFrames(stream.samples.data(), frames);
  const MatrixFloat& magnitude = spectrum_->Output();
  if (stream.spectrogram.NumRows() != magnitude.NumRows() ||
      stream.spectrogram.NumCols() != magnitude.NumCols()) {
    stream.spectrogram.Resize(static_cast<int>(magnitude.NumRows()),
                              static_cast<int>(magnitude.NumCols()));
  }
  // dB relative to the hop, in float as the aligners' threshold expects.
  const float reference_db = 20.0f * std::log10(static_cast<float>(frame_shift_));
  const float floor_db = 20.0f * std::log10(kMagnitudeFloor) - reference_db;
  for (int64_t c = 0; c < magnitude.NumCols(); ++c) {
    const float* in = magnitude.ColumnPtr(c);
    float* out = stream.spectrogram.ColumnPtr(c);
    for (int64_t r = 0; r < magnitude.NumRows(); ++r) {
      const float x = in[r];
      out[r] = std::fabs(x) < kMagnitudeFloor ? floor_db : 20.0f * std::log10(x) - reference_db;
    }
  }

  // Keep what the next frame needs: it starts one hop after the last frame
  // taken, so frames stay on one grid of hops whatever fft_len is and a
  // delay in frames is a delay in hops.
  const int tail = stream.fill - frame_shift_ * frames;
  std::memmove(stream.samples.data(), stream.samples.data() + (stream.fill - tail),
               static_cast<size_t>(tail) * sizeof(float));
  stream.fill = tail;
  return true;
}

int TimeAlignModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                            BaseContext* /*context*/) {
  if (outputs != nullptr) outputs->clear();
  if (inputs.empty() || outputs == nullptr) {
    KIVO_LOG(kLogError) << "Invalid input num: " << inputs.size()
                        << ", required at least one input.\n";
    return kTimeAlignNoInput;
  }
  const Tensor& input = inputs[0];
  if (input.DataType() != kDataTypeFloat || (input.ElementCount() > 0 && input.Data() == nullptr)) {
    KIVO_LOG(kLogError) << "Time align needs float samples, got data type " << input.DataType()
                        << ".\n";
    return kTimeAlignNoInput;
  }
  if (!valid()) {
    KIVO_LOG(kLogError) << "Time align model used without usable settings.\n";
    return kTimeAlignBadSettings;
  }

  const int64_t n = input.ElementCount() / 2;
  // Both buffers always hold as much: one check keeps the streams in step.
  const int64_t room = int64_t{capacity_} - a_.fill;
  if (n > room) {
    KIVO_LOG(kLogError) << "Invalid input len " << n << ", larger than " << room << "\n";
    return kTimeAlignInputTooLong;
  }
  const float* samples = input.FloatData();
  const int count = static_cast<int>(n);
  Push(a_, samples, count);
  if (Push(b_, samples + n, count)) {
    aligner_a_->ExtractPeaks(a_.spectrogram);
    aligner_a_->MakePairs();
    aligner_b_->ExtractPeaks(b_.spectrogram);
    aligner_b_->MakePairs();
  }

  int32_t d = 0;
  if (!aligner_a_->Align(aligner_b_->fingerprints(), &d)) return kTimeAlignNoResult;
  const int32_t delay = -(d + kTimeAlignOffsetBias) * frame_shift_;
  const float value = static_cast<float>(delay);
  outputs->emplace_back(TensorDims::FromVector({int64_t{1}}), kDataTypeFloat, &value);
  return 0;
}

}  // namespace kivo
