#include "kivo_engine/src/audio/feature_extractor.h"

#include <cstring>

#include "kivo_engine/src/common/param_parser.h"

namespace kivo {

FeatureExtractor::FeatureExtractor(int fft_len, int frame_shift, int window_len, int pad_type,
                                   int window_type, int sample_rate)
    : fft_len_(fft_len), frame_shift_(frame_shift), window_len_(window_len == 0 ? fft_len : window_len),
      pad_type_(pad_type), window_type_(window_type), sample_rate_(sample_rate) {}

FeatureExtractor::FeatureExtractor(const ParamParser& params)
    : fft_len_(params.GetInt("fft_len", 0)),
      frame_shift_(0),
      window_len_(0),
      pad_type_(params.GetInt("pad_type", 0)) {
  frame_shift_ = params.GetInt("frame_shift", 0);
  window_len_ = params.GetInt("window_len", 0);
  window_type_ = params.GetInt("window_type", 0);
  sample_rate_ = params.GetInt("sample_rate", 16000);
}

void FeatureExtractor::Process(const float* /*samples*/, int /*num_samples*/) {}

void FeatureExtractor::Reset() { output_.Release(); }

void FeatureExtractor::ZeroShape(MatrixFloat& m, int rows, int cols) {
  if (m.NumRows() == rows && m.NumCols() == cols && m.Data() != nullptr) {
    std::memset(m.Data(), 0, static_cast<size_t>(m.SizeInBytes()));
  } else {
    m.Resize(rows, cols);
  }
}

void FeatureExtractor::CopyInto(MatrixFloat& dst, const MatrixFloat& src) {
  if (dst.Data() == src.Data() && dst.Data() != nullptr) dst.Release();
  ZeroShape(dst, static_cast<int>(src.NumRows()), static_cast<int>(src.NumCols()));
  if (src.SizeInBytes() != 0 && dst.SizeInBytes() == src.SizeInBytes()) {
    std::memcpy(dst.Data(), src.Data(), static_cast<size_t>(src.SizeInBytes()));
  }
}

MelConfig& ReadMelConfig(MelConfig& config, const ParamParser& params) {
  config.mel_dim = params.GetInt("mel_dim", 96);
  config.max_value = params.GetFloat("max_value", -1.0f);
  config.alpha = params.GetFloat("alpha", 1.0f);
  config.beta = params.GetFloat("beta", 1.0f);
  config.epsilon = static_cast<double>(params.GetFloat("epsilon", 1e-5f));
  config.fmin = params.GetFloat("fmin", 0.0f);
  config.fmax = params.GetFloat("fmax", 0.0f);
  config.duplicate = params.GetBool("duplicate", false);
  config.mel_bank_mode = params.GetInt("mel_bank_mode", 0);
  config.norm = params.GetBool("norm", true);
  config.hz_domain = params.GetBool("hz_domain", true);
  config.clamp = params.GetBool("clamp", false);
  return config;
}

}  // namespace kivo
