/*
 * Denoises a stream of samples by scaling each frame's spectrum with gains from the network. Init
 * checks the settings and sizes the buffers; each Forward then appends its input, analyses the
 * frame at the buffer's start, updates the running band statistics, runs the network and
 * resynthesises. The frame counter steers all of this: at zero it calls for head padding and fresh
 * statistics, and later it picks the smoothing and ends the output delay. The synthesis buffer
 * carries the overlap between calls, so blocks must arrive in stream order.
 */
#include "kivo_engine/src/models/denoise/denoise_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// The largest input buffer a model may ask for, in samples (128 MB).
constexpr int64_t kMaxCapacity = int64_t{1} << 25;

}  // namespace

int DenoiseModel::Init(const SubmodelPack& pack) {
  // Cleared first, so after a failed repeat Init Forward answers that there is no decoder instead
  // of running on half-replaced settings.
  initialised_ = false;
  const int base = BasicSubmodel::Init(pack);
  if (base != 0) return base;
  const int status = ReadSettings();
  // Only this status is logged here, because a bounds failure has already written its own line.
  if (status == kDenoiseBadSettings) {
    KIVO_LOG(kLogError) << "DenoiseModel: unusable settings (fft_len " << fft_len_
                        << ", frame_shift " << frame_shift_ << ", window_len " << window_len_
                        << ", mel_dim " << mel_dim_ << ", chunk_size " << chunk_size_ << ").\n";
  }
  if (status != 0) return status;
  initialised_ = true;
  return 0;
}

int DenoiseModel::ReadSettings() {
  const ParamParser& p = *params_;
  const float tau_frame_shift = p.GetFloat("tau_frame_shift", 0.01f);
  const float tau_feat = p.GetFloat("tau_feat", 3.0f);
  const float tau_feat_init = p.GetFloat("tau_feat_init", 0.1f);
  const float tau_init = p.GetFloat("tau_init", 0.1f);
  chunk_size_ = p.GetInt("chunk_size", 1);
  sample_rate_ = p.GetInt("sample_rate", 16000);
  fft_len_ = p.GetInt("fft_len", 320);
  // Defaults to the FFT length, so that has to be read first.
  window_len_ = p.GetInt("window_len", fft_len_);
  window_type_ = p.GetInt("window_type", 1);
  const float fmin = p.GetFloat("fmin", 0.0f);
  const float fmax = p.GetFloat("fmax", 8000.0f);
  frame_shift_ = p.GetInt("frame_shift", 160);
  pad_type_ = p.GetInt("pad_type", 1);
  mel_dim_ = p.GetInt("mel_dim", 40);
  const bool norm = p.GetBool("norm", false);
  const bool hz_domain = p.GetBool("hz_domain", false);
  const int mel_bank_mode = p.GetInt("mel_bank_mode", 2);
  const int buffer_size = p.GetInt("buffer_size", 5);
  const std::string input_name = p.GetString("input_node_name", "features");
  const std::string output_name = p.GetString("output_node_name", "out");

  // One frame per network run: a chunk of several would make the network
  // read past the one frame of features held.
  const int64_t capacity = int64_t{buffer_size} * sample_rate_;
  const float ratio = tau_init / tau_frame_shift;
  // The negated comparisons also refuse NaN, which a plain "<= 0" would let through. The limit on
  // ratio keeps its later cast to int in range, and a hop no longer than the frame keeps the
  // copies out of the synthesis buffer inside it. With the defaults the capacity is 5 x 16000 =
  // 80000 samples.
  if (fft_len_ <= 0 || fft_len_ % 2 != 0 || frame_shift_ <= 0 || frame_shift_ > fft_len_ ||
      window_len_ <= 0 || window_len_ > fft_len_ || mel_dim_ <= 0 || mel_dim_ > 4096 ||
      chunk_size_ != 1 || sample_rate_ <= 0 || pad_type_ < kDenoisePadZeros ||
      pad_type_ > kDenoisePadNone || buffer_size <= 0 || capacity < fft_len_ ||
      capacity > kMaxCapacity || !(tau_frame_shift > 0.0f) || !(ratio >= 0.0f && ratio < 1e6f) ||
      !(tau_feat > 0.0f) || !(tau_feat_init > 0.0f)) {
    return kDenoiseBadSettings;
  }
  // One network run per frame, on the deltas and the normalised bands.
  const int bounds = SettingsBounds("DenoiseModel")
                         .Frame(fft_len_, window_len_, frame_shift_, mel_dim_)
                         .Runs("2 x mel_dim", 2 * int64_t{mel_dim_}, "frame_shift", frame_shift_)
                         .Status();
  if (bounds != 0) return bounds;
  // With the defaults 0.1 / 0.01 gives 10 initial frames. Their coefficient is exp(-0.1), about
  // 0.905, against exp(-0.01 / 3), about 0.997, afterwards, so early frames move the statistics
  // much faster.
  initial_frames_ = static_cast<int>(std::ceil(ratio));
  initial_coefficient_ = std::exp(-tau_frame_shift / tau_feat_init);
  steady_coefficient_ = std::exp(-tau_frame_shift / tau_feat);
  // The padded head fills half a frame, which is not real signal. With the defaults (320 / 2) /
  // 160 = 1 hop is held back as silence; the division rounds down.
  output_delay_ = pad_type_ == kDenoisePadNone ? 0 : (fft_len_ / 2) / frame_shift_;
  num_bins_ = fft_len_ / 2 + 1;

  spectrum_ = std::make_shared<SpectrumProcessor>(fft_len_, frame_shift_, window_len_, pad_type_,
                                                  window_type_, true);
  spectrum_->SetRealMagNeeded();
  mel_ = std::make_shared<MelSpectrum>(sample_rate_, fft_len_, frame_shift_, window_len_,
                                       pad_type_, window_type_, mel_dim_, fmin, fmax,
                                       mel_bank_mode, norm, hz_domain);
  if (!spectrum_->spectrum().valid() || !mel_->bank().valid() ||
      mel_->bank().Weights().NumRows() != num_bins_) {
    return kDenoiseBadSettings;
  }

  log_mel_.assign(static_cast<size_t>(mel_dim_), 0.0f);
  previous_.assign(static_cast<size_t>(mel_dim_), 0.0f);
  mean_.assign(static_cast<size_t>(mel_dim_), 0.0f);
  mean_square_.assign(static_cast<size_t>(mel_dim_), 0.0f);
  network_input_.assign(static_cast<size_t>(2 * mel_dim_), 0.0f);
  input_.Init(static_cast<int>(capacity), fft_len_, pad_type_);
  synthesis_.assign(static_cast<size_t>(fft_len_), 0.0f);
  power_.Resize(1, num_bins_);
  real_.Resize(1, num_bins_);
  imag_.Resize(1, num_bins_);
  // Built once on the storage of network_input_ and passed to every run without being rebuilt, so
  // that vector must be refilled in place and not resized after this.
  network_inputs_ = {NamedTensor(input_name, {chunk_size_, 2 * mel_dim_}, network_input_.data(),
                                 kDataTypeFloat)};
  output_names_ = {output_name};
  frames_ = 0;
  return 0;
}

void DenoiseModel::UpdateFeatures(const MatrixFloat& mel) {
  // Relies on frames_ not yet counting the current frame, so the first frame of a stream sees 0.
  const float c = frames_ < initial_frames_ ? initial_coefficient_ : steady_coefficient_;
  for (int i = 0; i < mel_dim_; ++i) {
    // The small offset turns zero energy into -60 dB instead of minus infinity.
    const float x = static_cast<float>(10.0 * std::log10(static_cast<double>(mel.At(0, i)) + 1e-6));
    log_mel_[i] = x;
    // Seeding with the first value makes its delta 0 and its normalised level about 0, whatever an
    // earlier stream left here.
    if (frames_ == 0) {
      mean_[i] = x;
      mean_square_[i] = x * x;
      previous_[i] = x;
    }
    const float delta = x - previous_[i];
    mean_[i] = c * mean_[i] + (1.0f - c) * x;
    mean_square_[i] = c * mean_square_[i] + (1.0f - c) * x * x;
    // Mean of squares minus squared mean can round to below zero on steady input. The floor of
    // 0.001 keeps the root real and the divisor at about 0.032 or more.
    const float deviation = std::sqrt(std::max(mean_square_[i] - mean_[i] * mean_[i], 0.001f));
    network_input_[i] = delta;
    network_input_[mel_dim_ + i] = (x - mean_[i]) / deviation;
    previous_[i] = x;
  }
}

int DenoiseModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                          BaseContext*) {
  const int checked = CheckDenoiseInputs(inputs, initialised_ && decoder_ != nullptr);
  if (checked != 0) return checked;
  const Tensor& in = inputs[0];
  // An empty tensor appends nothing and is no error, so a caller can use one to draw further
  // frames from samples already held.
  const int status = input_.Append(in.FloatData(), in.ElementCount(), frames_ == 0);
  if (status != 0) return status;
  // With the default padding and an FFT length of 320, the first 160 samples complete a frame,
  // since the 160 of the head then count too.
  if (input_.Buffered() < fft_len_) return kDenoiseNeedsMoreInput;

  // Analysis of the frame at the start of the buffer.
  spectrum_->ProcessFrames(input_.Data(), 1);
  const MatrixFloat& magnitude = spectrum_->Output();
  for (int b = 0; b < num_bins_; ++b) {
    const float m = magnitude.At(0, b);
    power_.At(0, b) = m * m;
    // Copied because the gains are multiplied into these matrices in place.
    real_.At(0, b) = spectrum_->Real().At(0, b);
    imag_.At(0, b) = spectrum_->Imag().At(0, b);
  }
  mel_->ComputeFrame(power_);
  UpdateFeatures(mel_->Output());
  // Counted and consumed before the network runs, so a failed run still uses up its hop. From here
  // on this frame's index is frames_ - 1.
  ++frames_;
  input_.Consume(frame_shift_);

  // The network's gains, one per bin.
  int network = decoder_->ForwardInto(network_inputs_, output_names_, &results_);
  // A short answer is turned into a failure before the gains are indexed. A longer one is
  // accepted: the spectrum uses the first num_bins_ values, and output 1 returns them all.
  if (network == 0 && (results_.empty() || results_[0].size() < static_cast<size_t>(num_bins_))) {
    KIVO_LOG(kLogError) << "network output " << output_names_[0] << " holds "
                        << (results_.empty() ? 0 : results_[0].size()) << " values, "
                        << num_bins_ << " gains needed.\n";
    network = kDecoderForwardFailed;
  }
  if (network == 0) {
    const std::vector<float>& g = results_[0];
    for (int b = 0; b < num_bins_; ++b) {
      // Scaling both parts by the same gain changes the bin's magnitude; a positive gain keeps its
      // phase.
      real_.At(0, b) *= g[b];
      imag_.At(0, b) *= g[b];
    }
    spectrum_->InverseFrames(real_, imag_, synthesis_.data(), fft_len_, 1, num_bins_, frames_ - 1);
    DropNonFinite(synthesis_);
    // Emptied before the tensors are fetched, so that references left from the last call are
    // released and their buffers can be reused.
    outputs->clear();
    float* samples = ReuseFloatTensor(&samples_out_, frame_shift_);
    if (frames_ - 1 < output_delay_) {
      std::fill_n(samples, frame_shift_, 0.0f);
    } else {
      std::copy_n(synthesis_.begin(), frame_shift_, samples);
    }
    outputs->push_back(samples_out_);
    float* gains = ReuseFloatTensor(&gains_out_, static_cast<int64_t>(g.size()));
    std::copy(g.begin(), g.end(), gains);
    outputs->push_back(gains_out_);
  }
  // The synthesis moves on a hop whether or not this frame was heard, so
  // the frames after a failed run still line up.
  std::copy(synthesis_.begin() + frame_shift_, synthesis_.end(), synthesis_.begin());
  // With a frame of 320 and a hop of 160, samples 160 to 319 have just moved to the front. Their
  // old places must be zeroed, or they would count again in the next frame.
  std::fill(synthesis_.end() - frame_shift_, synthesis_.end(), 0.0f);
  return network;
}

int DenoiseModel::Reset() {
  BasicModel::Reset();
  frames_ = 0;
  input_.Clear();
  // Otherwise the tail of the old stream could sound in the new one.
  std::fill(synthesis_.begin(), synthesis_.end(), 0.0f);
  return 0;
}

}  // namespace kivo
