/*
 * Turns a whole mono signal into one feature matrix with a row per frame, the parts of all frame
 * sizes side by side. Process picks the path: in the full build versions 0 and 1 go to
 * ProcessTonal, which works out the joined shape first and then writes each stretch straight into
 * the output. Other versions build one matrix per frame size, and Join cuts them to a common row
 * count and copies them together. Both paths leave the result in output_, num_frames_ and
 * feature_dim_, and both set the two counts to 0 when no part has any data.
 */
#include "kivo_engine/src/audio/beat_tracking_feature.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "kivo_engine/src/audio/madmon_feature.h"
#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/audio_helpers.h"
#include "kivo_engine/src/common/log_message.h"
#ifndef KIVO_ANDROID_TRIM
#include "kivo_engine/src/audio/chroma.h"
#include "kivo_engine/src/audio/pcen.h"
#endif

namespace kivo {
namespace {

// Frames beyond this only come from broken settings; they are not padded
// for.
constexpr int kMaxFrameSize = 1 << 20;

#ifndef KIVO_ANDROID_TRIM
// The chroma and PCEN parts of versions 0 and 1 (the trimmed build has
// neither: those parts stay empty).
constexpr int kChromaShift = 441;
constexpr int kChromaRate = 44100;
constexpr int kChromaClasses = 12;
constexpr int kPcenFftLen = 2048;
constexpr int kPcenShift = 441;
constexpr int kPcenMels = 128;
constexpr int kPcenRate = 44100;
#endif

// Rows first .. first + count of src into dst at row `at`, for every column
// of src (dst has at least as many).
void CopyRows(const MatrixFloat& src, int first, int count, MatrixFloat& dst, int at,
              int column_offset) {
  // A column's rows lie next to each other in memory, so each column takes one copy. The caller
  // makes sure that dst has at least at + count rows and column_offset + src.NumCols() columns.
  for (int64_t c = 0; c < src.NumCols(); ++c) {
    std::memcpy(dst.ColumnPtr(column_offset + c) + at, src.ColumnPtr(c) + first,
                static_cast<size_t>(count) * sizeof(float));
  }
}

}  // namespace

// The window_lengths_ initialiser reads the member frame_sizes_, as the parameter has been moved
// from by then. This relies on frame_sizes_ being declared before window_lengths_ in the class.
BeatTrackingFeature::BeatTrackingFeature(int feature_version, std::vector<int> frame_sizes,
                                         std::vector<int> window_lengths, int frame_shift,
                                         int pad_type, int window_type, int inner_pad_type,
                                         int inner_window_type)
    : FeatureExtractor(1024, 441, 0, 0, 0, 16000),
      frame_sizes_(std::move(frame_sizes)),
      window_lengths_(window_lengths.empty() ? frame_sizes_ : std::move(window_lengths)),
      inner_pad_type_(inner_pad_type),
      inner_window_type_(inner_window_type),
      feature_version_(feature_version) {
  // The base class was constructed with fixed values; the caller's settings replace them here,
  // before any method reads them.
  frame_shift_ = frame_shift;
  pad_type_ = pad_type;
  window_type_ = window_type;
}

void BeatTrackingFeature::Reset() { FeatureExtractor::Reset(); }

// Pads the whole signal once, then lets a single extractor walk over it in chunks and copies each
// chunk's rows into place. An empty matrix means that this frame size contributes nothing to the
// joined output.
MatrixFloat BeatTrackingFeature::StreamedLogFiltered(const float* samples, int num_samples,
                                                     int frame_size, int window_len) const {
  if (pad_type_ != kPadCenterZeros && pad_type_ != kPadCenterReflect) {
    KIVO_LOG(kLogInfo) << "wrong pad type: " << pad_type_ << ".\n";
    return MatrixFloat();
  }
  // A null pointer is accepted only together with a length of 0.
  if (frame_shift_ < 1 || frame_size < 2 || frame_size > kMaxFrameSize || num_samples < 0 ||
      (samples == nullptr && num_samples > 0)) {
    return MatrixFloat();
  }
  // 44100 samples with a shift of 441 give 101 frames. The last frame starts at or before
  // num_samples, so the frame_size extra samples of padded are enough to hold it.
  const int frames = num_samples / frame_shift_ + 1;
  std::vector<float> padded(static_cast<size_t>(num_samples) + static_cast<size_t>(frame_size),
                            0.0f);
  // With no samples the buffer stays all zeros and one frame is still computed.
  if (num_samples > 0) {
    if (pad_type_ == kPadCenterZeros) {
      CenterPad(samples, padded.data(), num_samples, static_cast<int>(padded.size()));
    } else {
      ReflectPad(samples, padded.data(), num_samples, static_cast<int>(padded.size()));
    }
  }
  MadmomFeatureExtractor extractor(frame_size, frame_shift_, window_len, pad_type_, window_type_);
  // Each band gives two columns, its filtered value and its positive difference.
  const int columns = 2 * extractor.GetNumBands();
  if (columns == 0) return MatrixFloat();
  MatrixFloat part(frames, columns);
  // One reset before the first chunk and none between chunks: the chunks are consecutive pieces of
  // the same signal.
  extractor.Reset();
  for (int start = 0; start < frames; start += kChunkFrames) {
    // 101 frames are taken as 50, 50 and 1.
    const int count = std::min(kChunkFrames, frames - start);
    // The cast comes before the product, so the offset into a long signal is computed in size_t
    // rather than in int.
    extractor.ProcessFrames(padded.data() + static_cast<size_t>(frame_shift_) * start, count);
    const MatrixFloat& rows = extractor.Output();
    // A chunk that comes out short or with another width discards the whole part, so a half-filled
    // matrix never reaches Join.
    if (rows.NumRows() < count || rows.NumCols() != columns) return MatrixFloat();
    CopyRows(rows, 0, count, part, start, 0);
  }
  return part;
}

bool BeatTrackingFeature::VersionBuilt(int feature_version) {
#ifdef KIVO_ANDROID_TRIM
  return feature_version != 0 && feature_version != 1;
#else
  (void)feature_version;
  return true;
#endif
}

void BeatTrackingFeature::Process(const float* samples, int num_samples) {
  Reset();
  const int sizes = static_cast<int>(frame_sizes_.size());
  const bool with_tonal = feature_version_ == 0 || feature_version_ == 1;
#ifndef KIVO_ANDROID_TRIM
  if (with_tonal) {
    ProcessTonal(samples, num_samples);
    return;
  }
#endif
  // Only the trimmed build gets here with version 0 or 1. The slots for the chroma and PCEN keep
  // their places but add no columns in Join.
  std::vector<MatrixFloat> parts(static_cast<size_t>(with_tonal ? 2 * sizes + 1 : sizes));
  for (int i = 0; i < sizes; ++i) {
    const int f = frame_sizes_[static_cast<size_t>(i)];
    // A list of window lengths shorter than the frame sizes is allowed; the remaining sizes use a
    // window as long as the frame.
    const int w = i < static_cast<int>(window_lengths_.size())
                      ? window_lengths_[static_cast<size_t>(i)]
                      : f;
    if (feature_version_ == 2) {
      parts[static_cast<size_t>(i)] = StreamedLogFiltered(samples, num_samples, f, w);
      continue;
    }
    // The slot stays an empty matrix, which Join passes over.
    if (f < 2 || f > kMaxFrameSize) continue;
    SpectrumProcessor spectrum(f, frame_shift_, w, pad_type_, window_type_);
    spectrum.Process(samples, num_samples);
    MadmomFeatureExtractor log_filter(f, frame_shift_, w, inner_pad_type_, inner_window_type_);
    // Version 0 filters a spectrogram made with the inner pad and window types, while the other
    // versions that get here filter the one made with the outer types.
    if (feature_version_ == 0) {
      SpectrumProcessor inner(f, frame_shift_, w, inner_pad_type_, inner_window_type_);
      inner.Process(samples, num_samples);
      log_filter.Compute(inner.Output());
    } else {
      log_filter.Compute(spectrum.Output());
    }
    parts[static_cast<size_t>(i)] = log_filter.GetOutput();
    if (!with_tonal) continue;
#ifndef KIVO_ANDROID_TRIM
    Chroma chroma(f, kChromaShift, 0, 0, 0, kChromaRate, kChromaClasses);
    chroma.Compute(spectrum.Output());
    parts[static_cast<size_t>(sizes + i)] = chroma.GetOutput();
    if (i == 1) {
      // The PCEN always comes from the second frame size's spectrogram.
      PcenFeature pcen(kPcenFftLen, kPcenShift, 0, 0, 0, kPcenMels, kPcenRate);
      pcen.Compute(spectrum.Output());
      parts[static_cast<size_t>(2 * sizes)] = pcen.GetOutput();
    }
#endif
  }
  Join(parts);
}

// Works in two passes, since the output can be sized only when the shape of every part is known.
// Parts of 101 x 10 and 99 x 6 give 99 x 16: the longer part loses its last two rows.
void BeatTrackingFeature::Join(const std::vector<MatrixFloat>& parts) {
  // Parts left empty take no rows and no columns; the others are cut to the
  // shortest of them.
  int rows = 0;
  int columns = 0;
  bool any = false;
  for (const MatrixFloat& part : parts) {
    if (part.NumRows() == 0 || part.NumCols() == 0) continue;
    // The first part with data sets the row count outright, as a minimum taken against the initial
    // 0 would stay 0.
    rows = any ? std::min(rows, static_cast<int>(part.NumRows()))
               : static_cast<int>(part.NumRows());
    columns += static_cast<int>(part.NumCols());
    any = true;
  }
  num_frames_ = any ? rows : 0;
  feature_dim_ = any ? columns : 0;
  if (!any) return;
  output_.Resize(rows, columns);
  int offset = 0;
  for (const MatrixFloat& part : parts) {
    if (part.NumRows() == 0 || part.NumCols() == 0) continue;
    CopyRows(part, 0, rows, output_, 0, offset);
    offset += static_cast<int>(part.NumCols());
  }
}

#ifndef KIVO_ANDROID_TRIM
namespace {

// Bounds how many frames of a spectrogram are asked for at once, whatever the length of the
// signal.
constexpr int kStretchFrames = 256;

// One frame size's parts of versions 0 and 1 and where they go in the
// joined output.
struct TonalSize {
  // The log filter is built with the inner pad and window types even when there is no inner
  // spectrogram and it reads the outer one.
  TonalSize(int f, int w, int shift, int pad, int window, int inner_pad, int inner_window,
            bool inner_log, bool with_pcen)
      : spectrum(f, shift, w, pad, window),
        inner(inner_log ? std::make_unique<SpectrumProcessor>(f, shift, w, inner_pad,
                                                              inner_window)
                        : nullptr),
        log_filter(f, shift, w, inner_pad, inner_window),
        chroma(f, kChromaShift, 0, 0, 0, kChromaRate, kChromaClasses),
        pcen(with_pcen ? std::make_unique<PcenFeature>(kPcenFftLen, kPcenShift, 0, 0, 0,
                                                       kPcenMels, kPcenRate)
                       : nullptr) {}

  // The spectrogram the log filtered part is taken from.
  SpectrumProcessor& LogSpectrum() { return inner ? *inner : spectrum; }

  SpectrumProcessor spectrum;
  std::unique_ptr<SpectrumProcessor> inner;  // version 0's second spectrogram
  MadmomFeatureExtractor log_filter;
  Chroma chroma;
  std::unique_ptr<PcenFeature> pcen;  // the second frame size's only
  // Kept apart from log_frames because the two spectrograms may use different pad types and so may
  // differ in frame count.
  int frames = 0;      // of the spectrum
  int log_frames = 0;  // of the log filtered part's spectrogram
  // Columns of each part (0: the part is empty) and their first column.
  int log_columns = 0, chroma_columns = 0, pcen_columns = 0;
  int log_at = 0, chroma_at = 0, pcen_at = 0;
};

// The rows of part (a stretch's rows, from frame `first`) that fall inside
// the joined output's `rows`, into its columns from `at`.
void PlaceStretch(const MatrixFloat& part, int first, int rows, MatrixFloat& out, int at) {
  // With rows = 300, a stretch of 256 rows from frame 256 has only its first 44 copied.
  if (first >= rows || part.NumCols() == 0) return;
  const int count = std::min(static_cast<int>(part.NumRows()), rows - first);
  CopyRows(part, 0, count, out, first, at);
}

}  // namespace

// Runs in three steps: a trial stretch per frame size to learn which parts have data and how wide
// they are, then the column offsets, then the real pass that fills the output. The trial must
// leave nothing behind in the extractors, because the real pass starts again at frame 0.
void BeatTrackingFeature::ProcessTonal(const float* samples, int num_samples) {
  const int sizes = static_cast<int>(frame_sizes_.size());
  // An entry stays null when its frame size is out of range, so the loops below test each pointer
  // before use.
  std::vector<std::unique_ptr<TonalSize>> parts(static_cast<size_t>(sizes));
  // First the parts' shapes, from their first stretch: a part its settings
  // leave empty takes no columns, and the rows are those of the shortest
  // part that has any, as Join cuts them.
  int rows = 0;
  bool any = false;
  const auto count_rows = [&](int part_rows) {
    rows = any ? std::min(rows, part_rows) : part_rows;
    any = true;
  };
  for (int i = 0; i < sizes; ++i) {
    const int f = frame_sizes_[static_cast<size_t>(i)];
    const int w = i < static_cast<int>(window_lengths_.size())
                      ? window_lengths_[static_cast<size_t>(i)]
                      : f;
    if (f < 2 || f > kMaxFrameSize) continue;
    auto size = std::make_unique<TonalSize>(f, w, frame_shift_, pad_type_, window_type_,
                                            inner_pad_type_, inner_window_type_,
                                            feature_version_ == 0, i == 1);
    size->frames = size->spectrum.NumFrames(num_samples);
    size->log_frames = size->LogSpectrum().NumFrames(num_samples);
    if (size->log_frames > 0) {
      SpectrumProcessor& spectrum = size->LogSpectrum();
      // The width is read from a real result, and a signal shorter than one stretch is taken
      // whole.
      spectrum.ProcessFrameRange(samples, num_samples, 0, std::min(kStretchFrames, size->log_frames));
      size->log_filter.ComputeStretch(spectrum.Output());
      size->log_columns = static_cast<int>(size->log_filter.Output().NumCols());
      if (size->log_filter.Output().NumRows() == 0) size->log_columns = 0;
      // Clears what the trial stretch left, so that the real pass does not begin with frames
      // already seen.
      size->log_filter.Reset();
    }
    if (size->frames > 0) {
      size->spectrum.ProcessFrameRange(samples, num_samples, 0,
                                       std::min(kStretchFrames, size->frames));
      // The peaks of the trial are thrown away. Only the return value counts: it is false when the
      // spectrogram has no rows or its width is not f / 2 + 1.
      std::vector<std::pair<float, float>> none;
      if (size->chroma.AddStretchPeaks(size->spectrum.Output(), &none)) {
        size->chroma_columns = size->chroma.NumChroma();
      }
      if (size->pcen) {
        size->pcen->ComputeStretch(size->spectrum.Output());
        size->pcen_columns = static_cast<int>(size->pcen->Output().NumCols());
        // Has to be read before the reset on the next line.
        if (size->pcen->NumFrames() == 0) size->pcen_columns = 0;
        size->pcen->Reset();
      }
    }
    if (size->log_columns > 0) count_rows(size->log_frames);
    // The chroma and the PCEN come from the same spectrogram, so one count covers both.
    if (size->chroma_columns > 0 || size->pcen_columns > 0) count_rows(size->frames);
    parts[static_cast<size_t>(i)] = std::move(size);
  }
  // Column offsets in Join's order: the log parts, the chroma parts, PCEN.
  int columns = 0;
  // With two sizes whose log parts have 10 columns each, chroma parts of 12 and one PCEN of 128,
  // the log parts start at 0 and 10, the chroma at 20 and 32 and the PCEN at 44, 172 columns in
  // all.
  for (auto& size : parts) {
    if (!size) continue;
    size->log_at = columns;
    columns += size->log_columns;
  }
  for (auto& size : parts) {
    if (!size) continue;
    size->chroma_at = columns;
    columns += size->chroma_columns;
  }
  for (auto& size : parts) {
    if (!size) continue;
    size->pcen_at = columns;
    columns += size->pcen_columns;
  }
  if (!any || columns == 0) {
    num_frames_ = 0;
    feature_dim_ = 0;
    return;
  }
  output_.Resize(rows, columns);
  num_frames_ = rows;
  feature_dim_ = columns;

  for (auto& size : parts) {
    if (!size) continue;
    // The log filtered part from its own spectrogram when version 0 has a
    // second one; otherwise beside the chroma peaks and PCEN below.
    if (size->log_columns > 0 && size->inner) {
      // Frames from rows on would be cut anyway, so stretches that start there are not computed.
      for (int first = 0; first < size->log_frames && first < rows; first += kStretchFrames) {
        const int count = std::min(kStretchFrames, size->log_frames - first);
        size->inner->ProcessFrameRange(samples, num_samples, first, count);
        size->log_filter.ComputeStretch(size->inner->Output());
        PlaceStretch(size->log_filter.Output(), first, rows, output_, size->log_at);
      }
    }
    // The chroma's tuning needs every frame's peaks before any frame's
    // chroma, so its spectrogram is taken twice.
    std::vector<std::pair<float, float>> peaks;
    // Unlike the other loops, this one runs to the last frame and not just to rows: the tuning is
    // estimated from the peaks of the whole signal, and stopping early could change the chroma of
    // the rows that are kept.
    for (int first = 0; first < size->frames; first += kStretchFrames) {
      const int count = std::min(kStretchFrames, size->frames - first);
      size->spectrum.ProcessFrameRange(samples, num_samples, first, count);
      const MatrixFloat& spectrum = size->spectrum.Output();
      // In version 1 the log filter shares this spectrogram, which saves a transform of its own.
      if (size->log_columns > 0 && !size->inner && first < rows) {
        size->log_filter.ComputeStretch(spectrum);
        PlaceStretch(size->log_filter.Output(), first, rows, output_, size->log_at);
      }
      if (size->pcen_columns > 0 && first < rows) {
        size->pcen->ComputeStretch(spectrum);
        PlaceStretch(size->pcen->Output(), first, rows, output_, size->pcen_at);
      }
      // The peak search squares a copy, so the magnitudes in spectrum stay as they are.
      if (size->chroma_columns > 0) size->chroma.AddStretchPeaks(spectrum, &peaks);
    }
    // StartStretches turns the peaks into a tuning and builds the filter bank from it. It must
    // come before ComputeStretch, which gives no output without a bank. An empty peak list is fine
    // and counts as a tuning of 0.
    if (size->chroma_columns == 0 || !size->chroma.StartStretches(peaks)) continue;
    // For 600 frames and rows = 500, the stretches start at 0 and 256; the second is computed in
    // full and its first 244 rows are kept.
    for (int first = 0; first < size->frames && first < rows; first += kStretchFrames) {
      const int count = std::min(kStretchFrames, size->frames - first);
      size->spectrum.ProcessFrameRange(samples, num_samples, first, count);
      size->chroma.ComputeStretch(size->spectrum.Output());
      PlaceStretch(size->chroma.Output(), first, rows, output_, size->chroma_at);
    }
  }
}
#endif

}  // namespace kivo
