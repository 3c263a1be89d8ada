#include "kivo_engine/src/models/denoise/tcn_denoise_model.h"

#include <algorithm>
#include <cmath>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/shape_utils.h"

namespace kivo {
namespace {

// The largest input buffer a model may ask for, in samples (128 MB).
constexpr int64_t kMaxCapacity = int64_t{1} << 25;

}  // namespace

int TCNDenoiseModel::Init(const SubmodelPack& pack) {
  initialised_ = false;
  const int base = BasicSubmodel::Init(pack);
  if (base != 0) return base;
  if (!ReadSettings()) {
    KIVO_LOG(kLogError) << "TCNDenoiseModel: unusable settings (fft_len " << fft_len_
                        << ", frame_shift " << frame_shift_ << ", mel_dim " << mel_dim_ << ").\n";
    return kDenoiseBadSettings;
  }
  initialised_ = true;
  return 0;
}

bool TCNDenoiseModel::ReadSettings() {
  const ParamParser& p = *params_;
  sample_rate_ = p.GetInt("sample_rate", 16000);
  const int buffer_size = p.GetInt("buffer_size", 5);
  fft_len_ = p.GetInt("fft_len", 320);
  const int window_len = p.GetInt("window_len", fft_len_);
  const int window_type = p.GetInt("window_type", 1);
  const float fmin = p.GetFloat("fmin", 0.0f);
  const float fmax = p.GetFloat("fmax", 8000.0f);
  frame_shift_ = p.GetInt("frame_shift", 160);
  pad_type_ = p.GetInt("pad_type", 1);
  const float max_value = p.GetFloat("max_value", -1.0f);
  const float alpha = p.GetFloat("alpha", 1.0f);
  const float beta = p.GetFloat("beta", 1.0f);
  const float epsilon = p.GetFloat("epsilon", 1.0f);
  const bool duplicate = p.GetBool("duplicate", false);
  const bool norm = p.GetBool("norm", false);
  const bool hz_domain = p.GetBool("hz_domain", false);
  const int mel_bank_mode = p.GetInt("mel_bank_mode", 1);
  use_postprocess_ = p.GetBool("use_postprocess", true);
  mel_dim_ = p.GetInt("mel_dim", 80);
  const std::string input1 = p.GetString("input_node_name1", "data0");
  const std::string input2 = p.GetString("input_node_name2", "data1");
  const std::string output1 = p.GetString("output_node_name1", "Mul_164");
  const std::string output2 = p.GetString("output_node_name2", "Sigmoid_163");
  const std::string output3 = p.GetString("output_node_name3", "decoder_sep2.0");
  const std::string output4 = p.GetString("output_node_name4", "decoder_sep2.1");
  const std::vector<int64_t> input_dims = p.GetVector<int64_t>("input_dims", {1, 1, 1, mel_dim_});

  const int64_t capacity = int64_t{buffer_size} * sample_rate_;
  if (fft_len_ <= 0 || fft_len_ % 2 != 0 || frame_shift_ <= 0 || frame_shift_ > fft_len_ ||
      window_len <= 0 || window_len > fft_len_ || mel_dim_ <= 0 || mel_dim_ > 4096 ||
      sample_rate_ <= 0 || pad_type_ < kDenoisePadZeros || pad_type_ > kDenoisePadNone ||
      buffer_size <= 0 || capacity < fft_len_ || capacity > kMaxCapacity) {
    return false;
  }
  // The single input is the log-mel frame: a shape of another size would
  // make the network read past it.
  if (!use_postprocess_) {
    int64_t count = 1;
    for (int64_t d : input_dims) count = d > 0 && count <= kMaxCapacity ? count * d : -1;
    if (count != mel_dim_) {
      KIVO_LOG(kLogError) << "TCNDenoiseModel: input_dims of " << count << " values for "
                          << mel_dim_ << " mel bands.\n";
      return false;
    }
  }
  num_bins_ = fft_len_ / 2 + 1;
  mel_ = std::make_shared<MelFeature>(fft_len_, frame_shift_, window_len, pad_type_, window_type,
                                      mel_dim_, max_value, alpha, beta, epsilon, fmin, fmax,
                                      sample_rate_, duplicate, mel_bank_mode, norm, hz_domain,
                                      false, true, !use_postprocess_);
  if (!mel_->spectrum_processor().spectrum().valid()) return false;
  {
    MelSpectrum probe(sample_rate_, fft_len_, frame_shift_, window_len, pad_type_, window_type,
                      mel_dim_, fmin, fmax, mel_bank_mode, norm, hz_domain);
    if (!probe.bank().valid() || probe.bank().Weights().NumRows() != num_bins_) return false;
  }

  log_mel_.assign(static_cast<size_t>(mel_dim_), 0.0f);
  magnitudes_.assign(static_cast<size_t>(num_bins_), 0.0f);
  input_.Init(static_cast<int>(capacity), fft_len_, pad_type_);
  synthesis_.assign(static_cast<size_t>(fft_len_), 0.0f);
  produced_.assign(static_cast<size_t>(capacity), 0.0f);
  out_a_.Resize(1, num_bins_);
  out_b_.Resize(1, num_bins_);
  if (use_postprocess_) {
    network_inputs_ = {
        NamedTensor(input1, {1, 1, 1, num_bins_}, magnitudes_.data(), kDataTypeFloat),
        NamedTensor(input2, {1, 1, 1, mel_dim_}, log_mel_.data(), kDataTypeFloat)};
    output_names_ = {output1, output2, output3, output4};
    output_delay_ = 0;
  } else {
    network_inputs_ = {NamedTensor(input1, input_dims, log_mel_.data(), kDataTypeFloat)};
    output_names_ = {output1};
    output_delay_ = fft_len_ / frame_shift_ / 2;
  }
  frames_ = 0;
  return true;
}

void TCNDenoiseModel::Combine() {
  const MatrixFloat& real = mel_->RealRow();
  const MatrixFloat& imag = mel_->ImagRow();
  if (!use_postprocess_) {
    const float* o0 = results_[0].data();
    for (int b = 0; b < num_bins_; ++b) {
      out_a_.At(0, b) = real.At(0, b) * o0[b];
      out_b_.At(0, b) = imag.At(0, b) * o0[b];
    }
    return;
  }
  constexpr float kEps = 1e-8f;
  const MatrixFloat& phase = mel_->AngleRow();
  const float* o0 = results_[0].data();
  const float* o1 = results_[1].data();
  const float* o2 = results_[2].data();
  const float* o3 = results_[3].data();
  for (int b = 0; b < num_bins_; ++b) {
    const float re = real.At(0, b) * o1[b];
    const float im = imag.At(0, b) * o1[b];
    const float m = std::sqrt(o2[b] * o2[b] + o3[b] * o3[b]);
    const float c = o2[b] / (m + kEps);
    const float s = o3[b] / (m + kEps);
    const float theta = std::atan2(s, c);
    const float noise = std::tanh(m) * o0[b];
    const float noise_phase = theta + phase.At(0, b);
    const float h = re - noise * std::cos(noise_phase);
    const float k = im - noise * std::sin(noise_phase);
    const float magnitude = std::sqrt(h * h + k * k);
    out_a_.At(0, b) = magnitude;
    out_b_.At(0, b) = std::atan2(k / (magnitude + kEps), h / (magnitude + kEps));
  }
}

int TCNDenoiseModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                             BaseContext*) {
  if (inputs.empty()) {
    KIVO_LOG(kLogError) << "Invalid input num: " << inputs.size()
                        << ", required at least one input.\n";
    return kDenoiseNoInput;
  }
  const Tensor& in = inputs[0];
  if (in.ElementCount() > 0 && (in.ElementSize() != 4 || in.Data() == nullptr)) {
    KIVO_LOG(kLogError) << "Invalid input data type " << in.DataType()
                        << ", float samples required.\n";
    return kDenoiseNoInput;
  }
  if (!initialised_ || decoder_ == nullptr) {
    KIVO_LOG(kLogError) << "Null predict handle.\n";
    return kDenoiseNoDecoder;
  }
  const int status = input_.Append(in.FloatData(), in.ElementCount(), frames_ == 0);
  if (status != 0) return status;

  int produced = 0;
  int network = 0;
  while (input_.Buffered() >= fft_len_) {
    mel_->SetRealMagNeeded();
    mel_->ProcessOneFrame(input_.Data(), false);
    const MatrixFloat& spectrum = mel_->SpectrumRow();
    const MatrixFloat& mel = mel_->Output();
    for (int b = 0; b < num_bins_; ++b) magnitudes_[b] = spectrum.At(0, b);
    for (int i = 0; i < mel_dim_; ++i) log_mel_[i] = mel.At(0, i);
    ++frames_;
    input_.Consume(frame_shift_);

    network = decoder_->ForwardInto(network_inputs_, output_names_, &results_);
    if (network == 0) {
      for (size_t o = 0; o < output_names_.size(); ++o) {
        if (o >= results_.size() || results_[o].size() < static_cast<size_t>(num_bins_)) {
          KIVO_LOG(kLogError) << "network output " << output_names_[o] << " holds "
                              << (o < results_.size() ? results_[o].size() : 0) << " values, "
                              << num_bins_ << " needed.\n";
          network = kDecoderForwardFailed;
          break;
        }
      }
    }
    if (network == 0) {
      Combine();
      mel_->InverseFrames(out_a_, out_b_, synthesis_.data(), fft_len_, 1, num_bins_, frames_ - 1);
      DropNonFinite(synthesis_);
      float* out = produced_.data() + produced;
      if (frames_ - 1 < output_delay_) {
        std::fill_n(out, frame_shift_, 0.0f);
      } else {
        std::copy_n(synthesis_.begin(), frame_shift_, out);
      }
      produced += frame_shift_;
    }
    // The synthesis moves on a hop whether or not this frame was heard, so
    // the frames after a failed run still line up.
    std::copy(synthesis_.begin() + frame_shift_, synthesis_.end(), synthesis_.begin());
    std::fill(synthesis_.end() - frame_shift_, synthesis_.end(), 0.0f);
    if (network != 0) return network;
  }
  if (produced == 0) return kDenoiseNeedsMoreInput;
  float* samples = ReuseFloatTensor(&samples_out_, produced);
  std::copy_n(produced_.begin(), produced, samples);
  outputs->push_back(samples_out_);
  return 0;
}

}  // namespace kivo
