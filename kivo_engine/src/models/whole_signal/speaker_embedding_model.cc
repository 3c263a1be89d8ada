/*
 * Turns an utterance into normalised mel features in decibels and runs them through a network to
 * get one embedding vector. Init or the long constructor stores the settings, and SettingsStatus
 * tries them out before ready_ is set; Forward refuses to work without that flag. Features
 * rebuilds the spectrum and mel objects from the same settings on each call and keeps no state.
 * Forward then flattens the features, runs them in chunks and pools the chunk answers.
 */
#include "kivo_engine/src/models/whole_signal/speaker_embedding_model.h"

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

int SpeakerEmbeddingModel::Init(const SubmodelPack& pack) {
  // Cleared before anything can fail, so that a repeated Init that is refused also disables the
  // settings of an earlier successful one.
  ready_ = false;
  // The status is not looked at here; a missing decoder is caught at the start of Forward instead.
  BasicSubmodel::Init(pack);
  if (!params_) return kWholeSignalBadSettings;
  const ParamParser& p = *params_;
  sample_rate_ = p.GetInt("sample_rate", 16000);
  if (sample_rate_ != 16000) return kWholeSignalBadSettings;
  // At 16000 Hz both lengths default to 16000 / 100 * 25 = 4000 samples, and the shift to 16000 /
  // 1000 * 10 = 160.
  window_size_ = p.GetInt("fft_len", sample_rate_ / 100 * 25);
  fft_size_ = p.GetInt("window_len", sample_rate_ / 100 * 25);
  frame_shift_ = p.GetInt("frame_shift", sample_rate_ / 1000 * 10);
  mel_dim_ = p.GetInt("mel_dim", 80);
  fmax_ = p.GetFloat("fmax", 7600.0f);
  fmin_ = p.GetFloat("fmin", 20.0f);
  mel_bank_mode_ = p.GetInt("mel_bank_mode", 2);
  window_type_ = p.GetInt("window_type", 4);
  pad_type_ = p.GetInt("pad_type", 2);
  filter_mode_ = p.GetInt("filter_mode", 0);
  // Without this reset, a second Init whose container lacks the three keys would keep the framing
  // options of the first.
  frame_options_.reset();
  if (p.HasKey("dither") && p.HasKey("preemph_coeff") && p.HasKey("remove_dc_offset")) {
    frame_options_ = std::make_shared<FrameOptions>(
        p.GetFloat("dither", 0.0f), p.GetFloat("preemph_coeff", 0.97f),
        p.GetBool("remove_dc_offset", true), window_type_, 0.0f);
  }
  norm_ = p.GetBool("norm", false);
  hz_domain_ = p.GetBool("hz_domain", false);
  power_ = p.GetFloat("power", 1.0f);
  // Goes together with the squaring in Features: at a power of exactly 1 the spectrum is squared
  // and the factor is 10, at any other value it is left as it is and the factor is 20. Change both
  // places together.
  db_factor_ = power_ == 1.0f ? 10 : 20;
  ref_value_ = p.GetFloat("ref_value", 1.0f);
  top_db_ = p.GetInt("top_db", 80);
  mean_norm_ = p.GetBool("mean_norm", true);
  std_norm_ = p.GetBool("std_norm", false);
  input_node_name_ = p.GetString("input_node_name", "");
  output_node_name_ = p.GetString("output_node_name", "");

  const int status = SettingsStatus();
  if (status != 0) return status;
  ready_ = true;
  return 0;
}

SpeakerEmbeddingModel::SpeakerEmbeddingModel(
    const std::string& path, int fft_size, int window_size, int frame_shift, int sample_rate,
    int mel_dim, float fmax, float fmin, bool norm, bool hz_domain, bool mean_norm, bool std_norm,
    float power, int top_db, float ref_value, int pad_type, int window_type, int mel_bank_mode,
    int filter_mode, std::string input_node_name, std::string output_node_name,
    const FrameOptions* frame_options)
    : sample_rate_(sample_rate),
      fft_size_(fft_size),
      window_size_(window_size),
      frame_shift_(frame_shift),
      mel_dim_(mel_dim),
      fmin_(fmin),
      fmax_(fmax),
      mel_bank_mode_(mel_bank_mode),
      window_type_(window_type),
      pad_type_(pad_type),
      filter_mode_(filter_mode),
      norm_(norm),
      hz_domain_(hz_domain),
      power_(power),
      db_factor_(power == 1.0f ? 10 : 20),
      top_db_(top_db),
      ref_value_(ref_value),
      mean_norm_(mean_norm),
      std_norm_(std_norm),
      input_node_name_(std::move(input_node_name)),
      output_node_name_(std::move(output_node_name)) {
  if (frame_options != nullptr) frame_options_ = std::make_shared<FrameOptions>(*frame_options);
  // Calls the base Init rather than this class's own, which would replace the constructor's
  // arguments with the keys of the container.
  const bool read =
      ReadModelFilePack(path, [this](const SubmodelPack& model) { BasicSubmodel::Init(model); });
  ready_ = read && SettingsStatus() == 0;
}

int SpeakerEmbeddingModel::SettingsStatus() const {
  // Checked before the trial objects below are built with these lengths.
  if (!FrameLengthsFit(fft_size_, window_size_)) {
    KIVO_LOG(kLogError) << "SpeakerEmbeddingModel: window_len " << fft_size_ << " or fft_len "
                        << window_size_ << " out of range.\n";
    return kWholeSignalBadSettings;
  }
  // Named by their keys: "fft_len" is the window here, "window_len" the
  // transform.
  const int bounds = SettingsBounds("SpeakerEmbeddingModel")
                         .Frame(window_size_, fft_size_, frame_shift_, mel_dim_)
                         .Status();
  if (bounds != 0) return bounds;
  // The spectrum must hand the mel bank the bins it is laid out for.
  const SpectrumProcessor spectrum(fft_size_, frame_shift_, window_size_, pad_type_, window_type_,
                                   false, frame_options_.get());
  const MelSpectrum mel(sample_rate_, fft_size_, frame_shift_, window_size_, pad_type_,
                        window_type_, mel_dim_, fmin_, fmax_, mel_bank_mode_, norm_, hz_domain_,
                        filter_mode_);
  // Both objects exist only for this test. The mel bank expects one column per bin of a real
  // transform, which for a length of 4000 means 2001; any other count from the spectrum is refused
  // here rather than met in Features.
  if (!spectrum.spectrum().valid() || pad_type_ < 0 || pad_type_ > 3 || mel_dim_ < 1 ||
      !mel.bank().valid() || spectrum.NumBins() != fft_size_ / 2 + 1) {
    KIVO_LOG(kLogError) << "SpeakerEmbeddingModel: unusable settings (window_len " << fft_size_
                        << ", fft_len " << window_size_ << ", frame_shift " << frame_shift_
                        << ", pad_type " << pad_type_ << ", mel_dim " << mel_dim_ << ").\n";
    return kWholeSignalBadSettings;
  }
  return 0;
}

// The steps build on each other: spectrum, optional squaring, mel energies, decibels, limiting to
// the peak, then normalisation per band. The constructor arguments must stay the same as in
// SettingsStatus, or its trial no longer vouches for what is computed here.
MatrixFloat SpeakerEmbeddingModel::Features(const float* samples, int n) const {
  SpectrumProcessor spectrum(fft_size_, frame_shift_, window_size_, pad_type_, window_type_, false,
                             frame_options_.get());
  spectrum.Process(samples, n);
  // Cloned because the squaring below writes into it.
  MatrixFloat spectra = spectrum.Output().Clone();
  if (power_ == 1.0f) {
    for (int64_t t = 0; t < spectra.NumRows(); ++t) {
      for (int64_t b = 0; b < spectra.NumCols(); ++b) spectra.At(t, b) *= spectra.At(t, b);
    }
  }
  MelSpectrum mel(sample_rate_, fft_size_, frame_shift_, window_size_, pad_type_, window_type_,
                  mel_dim_, fmin_, fmax_, mel_bank_mode_, norm_, hz_domain_, filter_mode_);
  // Leaves before the statistics, where a frame count of 0 would be a divisor.
  if (spectra.NumRows() == 0) return MatrixFloat();
  mel.Compute(spectra);
  MatrixFloat f = mel.Output().Clone();
  const int frames = static_cast<int>(f.NumRows());
  const int bands = static_cast<int>(f.NumCols());

  constexpr float kFloor = 0.0000000001f;
  const float k = static_cast<float>(db_factor_);
  // The reference gets the same lower limit as the energies, so a ref_value of 0 or less still has
  // a finite logarithm.
  const float r = std::log10(std::max(kFloor, ref_value_));
  // Also the lowest peak possible. With factor 20 and ref_value 1, silence gives 20 * -10 = -200
  // in each cell, the peak stays at -128 and a top_db of 80 puts the floor at -208.
  float peak = -128.0f;
  for (int t = 0; t < frames; ++t) {
    for (int m = 0; m < bands; ++m) {
      float& x = f.At(t, m);
      // With factor 10 and ref_value 1, an energy of 0.001 becomes -30 dB, and 0 is lifted to
      // 1e-10 and becomes -100 dB.
      x = k * std::log10(std::max(x, kFloor)) - k * r;
      peak = std::max(peak, x);
    }
  }
  // Needs the peak of the whole utterance, hence a second pass. A peak of -20 dB with top_db 80
  // raises everything below -100 dB to -100 dB.
  const float floor = peak - static_cast<float>(top_db_);
  for (int t = 0; t < frames; ++t) {
    for (int m = 0; m < bands; ++m) f.At(t, m) = std::max(f.At(t, m), floor);
  }
  for (int m = 0; m < bands; ++m) {
    // Summed in double, since a long utterance adds up many values and a float sum would lose
    // their low digits.
    double sum = 0.0;
    for (int t = 0; t < frames; ++t) sum += f.At(t, m);
    const float mean = mean_norm_ ? static_cast<float>(sum / frames) : 0.0f;
    float deviation = 1.0f;
    // Measured around `mean`, which is 0 when mean_norm_ is off; the deviation is then the root
    // mean square of the band.
    if (std_norm_) {
      double squares = 0.0;
      for (int t = 0; t < frames; ++t) {
        const double d = f.At(t, m) - mean;
        squares += d * d;
      }
      // A band that is constant over time has a deviation of 0; the lower limit keeps the division
      // below finite.
      deviation = std::max(kFloor, static_cast<float>(std::sqrt(squares / frames)));
    }
    for (int t = 0; t < frames; ++t) f.At(t, m) = (f.At(t, m) - mean) / deviation;
  }
  return f;
}

int SpeakerEmbeddingModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                                   BaseContext*) {
  if (decoder_ == nullptr || !ready_) return kWholeSignalNoDecoder;
  int64_t n = 0;
  const float* samples = WholeSignalSamples(inputs, &n);
  if (samples == nullptr || outputs == nullptr) return kWholeSignalNoInput;
  if (n > (int64_t{1} << 31) - 1) {
    KIVO_LOG(kLogError) << "SpeakerEmbeddingModel: " << n << " samples are too many.\n";
    return kWholeSignalTooLong;
  }
  const MatrixFloat f = Features(samples, static_cast<int>(n));
  const int64_t frames = f.NumRows();
  // Read from the setting and not from f, so the shape keeps its last dimension even without
  // frames: {1, 0, 80} by default.
  const int64_t bands = mel_dim_;
  std::vector<float> buffer(static_cast<size_t>(frames * bands));
  for (int64_t t = 0; t < frames; ++t) {
    // Frame after frame, bands side by side: with 80 bands, band 5 of frame 2 lands at 2 * 80 + 5
    // = 165.
    for (int64_t m = 0; m < bands; ++m) buffer[static_cast<size_t>(t * bands + m)] = f.At(t, m);
  }
  // A network of fixed length runs the frames in chunks of its own length;
  // the embedding is the chunks' mean, each weighted by the frames it held,
  // as the network's own pooling weighs every frame alike.
  ChunkedAnswer runs;
  const int status =
      ForwardChunked(decoder_.get(), NamedTensor(input_node_name_, {1, frames, bands},
                                                 buffer.data(), 0),
                     1, {output_node_name_}, &runs);
  if (status != 0) return status;
  std::vector<float> embedding;
  if (!PoolRuns(runs, 0, &embedding)) {
    KIVO_LOG(kLogError) << "network output " << output_node_name_
                        << " is empty or of another size in one chunk.\n";
    return kDecoderForwardFailed;
  }
  // Nothing can fail from here on, which is why the caller's vector is emptied only now.
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(embedding.size())}), 0,
                        embedding.data());
  // The features go out flat, T * M values without their two dimensions: 98 frames of 80 bands
  // give {7840}.
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(buffer.size())}), 0,
                        buffer.empty() ? nullptr : buffer.data());
  return 0;
}

}  // namespace kivo
