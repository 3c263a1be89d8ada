/*
 * Turns mono music samples into class probabilities averaged over segments. Init stores the
 * front-end and network settings; Forward refuses the zero defaults that stand before it. Forward
 * plans the cuts with Segments, copies each piece into one reused 30-second buffer, lets LogMel
 * make decibel mel values of it, runs the network and adds the softmaxed scores to a running sum.
 * The sum is divided and appended only after the last segment, so a failure on the way leaves the
 * outputs as they were.
 */
#include "kivo_engine/src/models/music/chinese_genres_classify_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/log_add.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

constexpr int kSegmentSeconds = 30;
// The shortest tail that forms a segment of its own.
constexpr int kTailSeconds = 4;
// The floor of the power values before the decibel scale.
constexpr float kPowerFloor = 1e-10f;

}  // namespace

int ChineseGenresClassifyModel::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return status;
  const ParamParser& p = *params_;
  FeatureSettings& s = settings_;
  s.sample_rate = p.GetInt("sample_rate", 22050);
  s.fft_len = p.GetInt("fft_len", 1024);
  // fft_len must be read before these two, whose defaults follow it: an XML that gives only
  // fft_len 2048 gets a window of 2048 and a hop of 512.
  s.window_len = p.GetInt("window_len", s.fft_len);
  s.frame_shift = p.GetInt("frame_shift", s.fft_len / 4);
  s.mel_dim = p.GetInt("mel_dim", 128);
  s.fmax = p.GetFloat("fmax", 11025.0f);
  s.fmin = p.GetFloat("fmin", 0.0f);
  s.mel_bank_mode = p.GetInt("mel_bank_mode", 1);
  s.window_type = p.GetInt("window_type", 0);
  s.pad_type = p.GetInt("pad_type", 1);
  s.filter_mode = p.GetInt("filter_mode", 0);
  s.slaney_norm = p.GetBool("slaney_norm", true);
  s.hz_domain = p.GetBool("hz_domain", true);
  has_frame_options_ =
      p.HasKey("dither") && p.HasKey("preemph_coeff") && p.HasKey("remove_dc_offset");
  // Reset first, so that a second Init without the three keys does not keep the options of the
  // first.
  frame_options_ = FrameOptions();
  if (has_frame_options_) {
    frame_options_ = FrameOptions(p.GetFloat("dither", 0.0f), p.GetFloat("preemph_coeff", 0.97f),
                                  p.GetBool("remove_dc_offset", true), s.window_type, 0.0f);
  }
  s.use_power = p.GetBool("use_power", true);
  s.output_dims = p.GetInt("output_dims", 4);
  input_node_name_ = p.GetString("input_node_name", "");
  output_node_name_ = p.GetString("output_node_name", "");
  return SettingsBounds("ChineseGenreClassifyModel")
      .Frame(s.fft_len, s.window_len, s.frame_shift, s.mel_dim)
      .SampleRate(s.sample_rate)
      .AtMost("output_dims", s.output_dims, model_bounds::kMaxOutputValues)
      .Status();
}

std::vector<std::pair<int64_t, int64_t>> ChineseGenresClassifyModel::Segments(int64_t n,
                                                                            int sample_rate) {
  std::vector<std::pair<int64_t, int64_t>> segments;
  const int64_t length = int64_t{kSegmentSeconds} * sample_rate;
  const int64_t tail = int64_t{kTailSeconds} * sample_rate;
  // A sample rate of 0 gives a length of 0, which must not reach the division below.
  if (length < 1 || n < 1) return segments;
  // At 22050 Hz a segment is 661500 samples and the shortest tail 88200. 65 s give three segments
  // of 30, 30 and 5 s; 62 s give two, the last 32 s long; 20 s give one of 20 s; 3 s give none.
  const int64_t count = n / length + (n % length >= tail ? 1 : 0);
  for (int64_t i = 0; i < count; ++i) {
    const int64_t start = i * length;
    segments.emplace_back(start, i + 1 < count ? length : n - start);
  }
  return segments;
}

void ChineseGenresClassifyModel::Softmax(std::vector<float>* scores) {
  // The fold runs in double: in float, the rounding of a sum near 100
  // alone moves every probability by more than 1e-6.
  double sum = -3.4028235e38;
  for (float x : *scores) sum = LogAdd(sum, double{x});
  // Subtracting the log of the sum keeps the exponent at about 0 or below, so a score of 1000 does
  // not overflow as exp(1000) would. Two equal scores of 0 have the log sum 0.693 and become 0.5
  // each.
  for (float& x : *scores) x = static_cast<float>(std::exp(double{x} - sum));
}

void ChineseGenresClassifyModel::LogMel(const float* samples, int count,
                                        std::vector<float>* values, int64_t* frames) const {
  const FeatureSettings& s = settings_;
  MatrixFloat power;
  {
    // The block ends the processor's life before the mel step, so that its buffers are not held
    // together with the mel bank's.
    SpectrumProcessor spectrum(s.fft_len, s.frame_shift, s.window_len, s.pad_type,
                               s.window_type, false,
                               has_frame_options_ ? &frame_options_ : nullptr);
    spectrum.Process(samples, count);
    power = spectrum.GetOutput();
  }
  if (s.use_power) {
    for (int64_t c = 0; c < power.NumCols(); ++c) {
      float* column = power.ColumnPtr(c);
      for (int64_t r = 0; r < power.NumRows(); ++r) column[r] *= column[r];
    }
  }
  MelSpectrum mel(s.sample_rate, s.fft_len, s.frame_shift, s.window_len, s.pad_type,
                  s.window_type, s.mel_dim, s.fmin, s.fmax, s.mel_bank_mode, s.slaney_norm,
                  s.hz_domain, s.filter_mode);
  mel.Compute(power);
  power.Release();
  const MatrixFloat& bands = mel.Output();
  *frames = bands.NumRows();
  values->clear();
  // An unexpected band count leaves the values empty, which Forward answers with 612. The frame
  // count is already set by then, so emptiness is the sign to test.
  if (bands.NumCols() != s.mel_dim) return;
  // Band after band: the matrix's columns in order.
  values->reserve(static_cast<size_t>(bands.NumRows() * bands.NumCols()));
  // Frame t of band m lands at m * frames + t, which matches the {1, 1, mel_dim, frames} shape
  // Forward declares to the network.
  for (int64_t m = 0; m < bands.NumCols(); ++m) {
    const float* column = bands.ColumnPtr(m);
    for (int64_t t = 0; t < bands.NumRows(); ++t) {
      // The floor keeps the logarithm finite: a band of 0, as in the silence that completes a
      // short segment, reads -100 dB.
      values->push_back(10.0f * std::log10(std::max(column[t], kPowerFloor)));
    }
  }
}

int ChineseGenresClassifyModel::Forward(const std::vector<Tensor>& inputs,
                                        std::vector<Tensor>* outputs, BaseContext* /*context*/) {
  if (decoder_ == nullptr) return kMusicNullPredict;
  const int opening = CheckForward(inputs, EmptyInputMessage());
  if (opening != 0) return opening;
  const FeatureSettings& s = settings_;
  // The rate limit keeps 30 seconds of samples within int, as the count passed to LogMel needs: at
  // most 71582788 Hz. A negative output_dims would become a huge size for the mean.
  if (s.sample_rate < 1 || s.sample_rate > std::numeric_limits<int>::max() / kSegmentSeconds ||
      s.output_dims < 0 || s.mel_dim < 1) {
    KIVO_LOG(kLogError) << "Genre classification cannot run with sample rate " << s.sample_rate
                        << ", " << s.mel_dim << " mel bands and " << s.output_dims
                        << " outputs.\n";
    return kMusicBadRequest;
  }
  const float* samples = nullptr;
  int n = 0;
  if (!AudioOf(inputs[0], &samples, &n)) return kMusicNoEnoughAudio;
  const std::vector<std::pair<int64_t, int64_t>> segments = Segments(n, s.sample_rate);
  // Returning here also keeps the number of segments, the divisor of the mean, above 0.
  if (segments.empty()) {
    outputs->emplace_back();
    return 0;
  }

  std::vector<float> mean(static_cast<size_t>(s.output_dims), 0.0f);
  const std::vector<std::string> names = {output_node_name_};
  std::vector<float> values;
  std::vector<std::vector<float>> answer;
  // The network takes one whole segment's frames: a shorter segment (a
  // tail of its own, a piece under 30 s) is completed with silence, and the
  // samples of a short tail joined to the last segment beyond its 30 s are
  // dropped, so every run has the same shape.
  const int64_t length = int64_t{kSegmentSeconds} * s.sample_rate;
  std::vector<float> segment_samples(static_cast<size_t>(length), 0.0f);
  for (const auto& segment : segments) {
    const int64_t used = std::min(segment.second, length);
    std::copy_n(samples + segment.first, used, segment_samples.begin());
    // The buffer still holds the previous segment, so the rest must be overwritten or a 5 s tail
    // would be followed by 25 s of older music.
    std::fill(segment_samples.begin() + used, segment_samples.end(), 0.0f);
    int64_t frames = 0;
    LogMel(segment_samples.data(), static_cast<int>(length), &values, &frames);
    if (values.empty()) {
      KIVO_LOG(kLogError) << "No mel outputs.\n";
      return kMusicNoEnoughAudio;
    }
    const int status =
        CallNetwork(input_node_name_, values.data(), {1, 1, s.mel_dim, frames}, names, &answer);
    if (status != 0) return status;
    // Checked before the sum, which indexes the answer by the length of the mean.
    if (answer.empty() || answer[0].size() != mean.size()) return kMusicBadOutputLength;
    Softmax(&answer[0]);
    for (size_t k = 0; k < mean.size(); ++k) mean[k] += answer[0][k];
  }
  // Each segment weighs the same, however short: {0.8, 0.2} from a full one and {0.4, 0.6} from a
  // 5 s tail give {0.6, 0.4}.
  for (float& v : mean) v /= static_cast<float>(segments.size());
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(mean.size())}), 0,
                        mean.data());
  return 0;
}

}  // namespace kivo
