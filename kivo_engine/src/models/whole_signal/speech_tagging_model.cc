/*
 * Turns a 16 kHz recording into one unit-length embedding plus the log-mel features it came from.
 * Settings arrive from the model's parameters or from constructor arguments; both roads end in the
 * same trial construction of the spectrum and mel stages, whose outcome decides ready_, and
 * Forward demands that flag before it looks at its input. Forward then builds a band-by-frame
 * matrix with Features, has the decoder run it whole or in chunks, pools the answers and scales
 * the result. Embed joins at the decoder step with features already made.
 */
#include "kivo_engine/src/models/whole_signal/speech_tagging_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/decoder/chunked_forward.h"
#include "kivo_engine/src/models/model_file.h"
#include "kivo_engine/src/models/settings_bounds.h"
#include "kivo_engine/src/models/whole_signal/whole_signal_status.h"

namespace kivo {
namespace {

// Given both to the trial objects in SettingsStatus and to the working ones in Features; the two
// must agree or the check would vet another framing. With a 400-sample window and a shift of 160,
// 16000 samples give (16000 - 400) / 160 + 1 = 98 frames.
constexpr int kPadNoneKaldi = 2;

}  // namespace

int SpeechTaggingModel::Init(const SubmodelPack& pack) {
  // Cleared first, so that a second Init that is refused cannot leave the model running on
  // half-replaced settings.
  ready_ = false;
  BasicSubmodel::Init(pack);
  if (!params_) return kWholeSignalBadSettings;
  const ParamParser& p = *params_;
  sample_rate_ = p.GetInt("sample_rate", 16000);
  if (sample_rate_ != 16000) return kWholeSignalBadSettings;
  // At 16000 the defaults come to 16000 / 100 * 25 = 4000 samples here and 16000 / 1000 * 10 = 160
  // for the shift.
  fft_len_ = p.GetInt("fft_len", sample_rate_ / 100 * 25);
  frame_shift_ = p.GetInt("frame_shift", sample_rate_ / 1000 * 10);
  const float dither = p.GetFloat("dither", 0.0f);
  const float preemph = p.GetFloat("preemph_coeff", 0.97f);
  const bool remove_dc = p.GetBool("remove_dc_offset", true);
  window_type_ = p.GetInt("window_type", 4);
  mel_dim_ = p.GetInt("mel_dim", 80);
  fmin_ = p.GetFloat("fmin", 20.0f);
  fmax_ = p.GetFloat("fmax", 7600.0f);
  mel_bank_mode_ = p.GetInt("mel_bank_mode", 2);
  norm_ = p.GetBool("norm", false);
  hz_domain_ = p.GetBool("hz_domain", false);
  cmn_window_ = p.GetInt("cmn_window", 300);
  input_node_name_ = p.GetString("input_node_name", "feature");
  output_node_name_ = p.GetString("output_node_name", "embedding");
  frame_options_ = FrameOptions(dither, preemph, remove_dc, window_type_, 0.0f);

  // Has to precede SettingsStatus, which reads window_len_ and would otherwise judge the previous
  // length.
  window_len_ = fft_len_;
  const int status = SettingsStatus();
  if (status != 0) return status;
  ready_ = true;
  return 0;
}

SpeechTaggingModel::SpeechTaggingModel(int fft_len, int frame_shift, int window_len,
                                       int sample_rate, int mel_dim, float fmin, float fmax,
                                       int mel_bank_mode, bool norm, bool hz_domain,
                                       const FrameOptions& frame_options, const std::string& path,
                                       std::string input_node_name, std::string output_node_name,
                                       int cmn_window)
    : sample_rate_(sample_rate),
      fft_len_(fft_len),
      window_len_(window_len),
      frame_shift_(frame_shift),
      window_type_(frame_options.window_type),
      mel_dim_(mel_dim),
      fmin_(fmin),
      fmax_(fmax),
      mel_bank_mode_(mel_bank_mode),
      norm_(norm),
      hz_domain_(hz_domain),
      frame_options_(frame_options),
      cmn_window_(cmn_window),
      input_node_name_(std::move(input_node_name)),
      output_node_name_(std::move(output_node_name)) {
  // The qualified call runs the common step alone; this class's own Init would overwrite the
  // constructor's settings with those in the file.
  const bool read =
      ReadModelFilePack(path, [this](const SubmodelPack& model) { BasicSubmodel::Init(model); });
  // The && stops at an unreadable file, so SettingsStatus adds no line about settings in that
  // case.
  ready_ = read && SettingsStatus() == 0;
}

int SpeechTaggingModel::SettingsStatus() const {
  // The lengths are vetted before the trial spectrum below is built from them.
  if (!FrameLengthsFit(fft_len_, window_len_)) {
    KIVO_LOG(kLogError) << "SpeechTaggingModel: fft_len " << fft_len_ << " or window_len "
                        << window_len_ << " out of range.\n";
    return kWholeSignalBadSettings;
  }
  const int bounds = SettingsBounds("SpeechTaggingModel")
                         .Frame(fft_len_, window_len_, frame_shift_, mel_dim_)
                         .Status();
  if (bounds != 0) return bounds;
  const SpectrumProcessor spectrum(fft_len_, frame_shift_, window_len_, kPadNoneKaldi,
                                   window_type_, false, &frame_options_);
  bool usable = spectrum.spectrum().valid() && mel_dim_ > 0 && cmn_window_ > 0;
  // The mel bank is tried only once the spectrum is valid and mel_dim_ positive, so MelSpectrum is
  // not constructed here with zero or negative bands.
  if (usable) {
    // The transform length is taken back from the bin count, not from fft_len_, so the bank fits
    // the spectrum really produced: 257 bins give 2 * 256 = 512. Features repeats this sum and
    // must stay in step.
    const int fft = 2 * (spectrum.NumBins() - 1);
    const MelSpectrum mel(sample_rate_, fft, frame_shift_, window_len_, kPadNoneKaldi,
                          window_type_, mel_dim_, fmin_, fmax_, mel_bank_mode_, norm_, hz_domain_);
    usable = mel.bank().valid();
  }
  if (!usable) {
    KIVO_LOG(kLogError) << "SpeechTaggingModel: unusable settings (fft_len " << fft_len_
                        << ", window_len " << window_len_ << ", frame_shift " << frame_shift_
                        << ", mel_dim " << mel_dim_ << ", cmn_window " << cmn_window_ << ").\n";
  }
  return usable ? 0 : kWholeSignalBadSettings;
}

void SpeechTaggingModel::SlidingMeanSubtract(MatrixFloat* m, int window) {
  const int rows = static_cast<int>(m->NumRows());
  const int cols = static_cast<int>(m->NumCols());
  if (rows == 0 || cols == 0 || window < 1) return;
  // Rows of m are overwritten while later windows still need their old values, hence the copy.
  const MatrixFloat source = m->Clone();
  // The window of row i: `window` rows from i - window / 2, moved inside
  // [0, rows); its sums run along with it, one row leaving and one entering.
  auto start_of = [&](int i) {
    // With 5 rows and a window of 3 the starts are 0, 0, 1, 2, 2: centred in the middle, held
    // inside at both ends. A window longer than the matrix starts at 0 for every row.
    int start = std::max(0, i - window / 2);
    if (start + window > rows) start = std::max(0, rows - window);
    return start;
  };
  // Every window holds the same number of rows, so one divisor serves all. The default window of
  // 300 over 80 bands gives 80, and each column simply loses its whole mean.
  const int count = std::min(window, rows);
  std::vector<float> sums(static_cast<size_t>(cols), 0.0f);
  int start = start_of(0);
  for (int r = start; r < start + count; ++r) {
    for (int c = 0; c < cols; ++c) sums[c] += source.At(r, c);
  }
  for (int i = 0; i < rows; ++i) {
    const int next = start_of(i);
    while (start < next) {
      // start + count stays a valid row, because next is at most rows - window; when the window
      // covers all rows, start never moves and this loop does not run.
      for (int c = 0; c < cols; ++c) sums[c] += source.At(start + count, c) - source.At(start, c);
      ++start;
    }
    for (int c = 0; c < cols; ++c) {
      m->At(i, c) = source.At(i, c) - sums[c] / static_cast<float>(count);
    }
  }
}

void SpeechTaggingModel::Normalise(std::vector<float>* x) {
  double squares = 0.0;
  // Summed in double, where the square of a large float still fits.
  for (float v : *x) squares += double{v} * v;
  const float norm = static_cast<float>(std::sqrt(squares));
  // Written as !(norm > 0) so that NaN is caught along with zero; in these cases and for infinity
  // the vector is left untouched. Otherwise sixteen values of 0.5 have norm 2 and become 0.25
  // each.
  if (!(norm > 0.0f) || !std::isfinite(norm)) return;
  for (float& v : *x) v /= norm;
}

MatrixFloat SpeechTaggingModel::Features(const float* samples, int n) const {
  SpectrumProcessor spectrum(fft_len_, frame_shift_, window_len_, kPadNoneKaldi, window_type_,
                             false, &frame_options_);
  const int fft = 2 * (spectrum.NumBins() - 1);
  MelSpectrum mel(sample_rate_, fft, frame_shift_, window_len_, kPadNoneKaldi, window_type_,
                  mel_dim_, fmin_, fmax_, mel_bank_mode_, norm_, hz_domain_);
  std::vector<float> scaled(samples, samples + n);
  // Works on a copy, leaving the caller's samples alone; 0.5 becomes 16384.
  for (float& v : scaled) v *= 32768.0f;
  spectrum.Process(scaled.data(), n);
  MatrixFloat power = spectrum.Output().Clone();
  // A recording that yields no frame returns an empty matrix, which Forward sees as zero frames.
  if (power.NumRows() == 0) return MatrixFloat();
  for (int64_t t = 0; t < power.NumRows(); ++t) {
    for (int64_t b = 0; b < power.NumCols(); ++b) power.At(t, b) *= power.At(t, b);
  }
  mel.Compute(power);
  const MatrixFloat& e = mel.Output();
  const int frames = static_cast<int>(e.NumRows());
  // The mel output has a row per frame; this matrix is its transpose, with a row per band.
  MatrixFloat bands(mel_dim_, frames);
  for (int t = 0; t < frames; ++t) {
    // The floor keeps a silent band finite: log(0.000001) is about -13.8, where log(0) would be
    // minus infinity.
    for (int m = 0; m < mel_dim_; ++m) bands.At(m, t) = std::log(std::max(e.At(t, m), 0.000001f));
  }
  // The helper averages down the rows, so the transposed layout is what makes the mean run across
  // bands. Applied to the frame-by-band matrix, it would average over time instead.
  SlidingMeanSubtract(&bands, cmn_window_);
  return bands;
}

int SpeechTaggingModel::Embed(const std::vector<float>& features, int frames, int dims,
                              std::vector<float>* embedding) {
  if (decoder_ == nullptr) return kWholeSignalNoDecoder;
  // Signs are tested before the casts, since a negative count would turn into a huge size_t. A
  // vector longer than frames x dims is accepted and its tail ignored.
  if (frames < 0 || dims < 0 ||
      features.size() < static_cast<size_t>(frames) * static_cast<size_t>(dims)) {
    KIVO_LOG(kLogError) << "SpeechTaggingModel: " << features.size() << " feature values for "
                        << frames << " x " << dims << ".\n";
    return kWholeSignalNoInput;
  }
  // As Forward: chunks of the network's length for a fixed-length network.
  ChunkedAnswer runs;
  // The frames sit on axis 1 of this tensor, against axis 2 in Forward, and the argument after the
  // tensor follows that.
  const int status = ForwardChunked(
      decoder_.get(), NamedTensor(input_node_name_, {1, frames, dims}, features.data(), 0), 1,
      {output_node_name_}, &runs);
  if (status != 0) return status;
  if (!PoolRuns(runs, 0, embedding)) return kDecoderForwardFailed;
  Normalise(embedding);
  return 0;
}

int SpeechTaggingModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                                BaseContext*) {
  if (decoder_ == nullptr || !ready_) return kWholeSignalNoDecoder;
  int64_t n = 0;
  const float* samples = WholeSignalSamples(inputs, &n);
  if (samples == nullptr || outputs == nullptr) return kWholeSignalNoInput;
  // Features counts samples in an int, so a longer recording is refused before the cast below
  // could cut its length.
  if (n > (int64_t{1} << 31) - 1) {
    KIVO_LOG(kLogError) << "SpeechTaggingModel: " << n << " samples are too many.\n";
    return kWholeSignalTooLong;
  }
  outputs->clear();
  // From here on a failure leaves two empty tensors; the returns above leave outputs as the caller
  // passed it.
  outputs->resize(2);
  const MatrixFloat bands = Features(samples, static_cast<int>(n));
  const int64_t frames = bands.NumCols();
  const int64_t dims = mel_dim_;
  std::vector<float> buffer(static_cast<size_t>(frames * dims));
  for (int64_t m = 0; m < bands.NumRows(); ++m) {
    // Band-major order: with 100 frames, band 2 of frame 5 lands at 2 * 100 + 5 = 205.
    for (int64_t t = 0; t < frames; ++t)
      buffer[static_cast<size_t>(m * frames + t)] = bands.At(m, t);
  }
  // A network of fixed length runs the frames in chunks of its own length;
  // the embedding is the chunks' mean, each weighted by the frames it held,
  // then brought to unit length as a whole run's is.
  ChunkedAnswer runs;
  const int status = ForwardChunked(
      decoder_.get(), NamedTensor(input_node_name_, {1, dims, frames}, buffer.data(), 0), 2,
      {output_node_name_}, &runs);
  if (status != 0) return status;
  std::vector<float> embedding;
  if (!PoolRuns(runs, 0, &embedding)) {
    KIVO_LOG(kLogError) << "network output " << output_node_name_
                        << " is empty or of another size in one chunk.\n";
    return kDecoderForwardFailed;
  }
  Normalise(&embedding);
  std::vector<float> features(buffer.size());
  for (int64_t t = 0; t < frames; ++t) {
    for (int64_t m = 0; m < bands.NumRows(); ++m) {
      // Transposed back to frame-major for the caller: with 80 bands, the same value lands at 5 *
      // 80 + 2 = 402. These are the features after the mean was removed.
      features[static_cast<size_t>(t * dims + m)] = bands.At(m, t);
    }
  }
  // Drops the two placeholders; without this the results would be appended as outputs 2 and 3.
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(embedding.size())}), 0,
                        embedding.data());
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(features.size())}), 0,
                        features.empty() ? nullptr : features.data());
  return 0;
}

}  // namespace kivo
