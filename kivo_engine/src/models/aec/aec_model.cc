/*
 * Removes echo from a stream, one block per call. Init and the model-file constructor both go
 * through Build, which checks the settings and sizes the buffers; Forward then runs the front end,
 * takes three spectra through Analyse, feeds their logarithms to the decoder and resynthesises the
 * masked error signal. The windows, the overlap buffer, the front end and the call counter carry
 * over from call to call. Blocks must therefore arrive in order, and one instance serves one
 * stream.
 */
#include "kivo_engine/src/models/aec/aec_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/models/denoise/denoise_stream.h"

namespace kivo {
namespace {

// Channels of the network input: near end, error, echo estimate.
constexpr int kChannels = 3;

// Moves the values towards the front and clears the tail; by must not exceed the size. A forward
// copy is right here because the destination starts before the source.
void ShiftLeft(std::vector<float>& v, size_t by) {
  std::copy(v.begin() + static_cast<std::ptrdiff_t>(by), v.end(), v.begin());
  std::fill(v.end() - static_cast<std::ptrdiff_t>(by), v.end(), 0.0f);
}

}  // namespace

int AecModel::Init(const SubmodelPack& pack) {
  // Cleared first, so that a failed second Init leaves Forward refusing input instead of running
  // on partly rebuilt buffers.
  initialised_ = false;
  // Has to come before ReadSettings, which dereferences params_.
  const int base = BasicSubmodel::Init(pack);
  if (base != 0) return base;
  if (!ReadSettings()) return kAecBadSettings;
  initialised_ = true;
  return 0;
}

bool AecModel::ReadSettings() {
  const ParamParser& p = *params_;
  AecModelSettings k;
  k.sample_rate = p.GetInt("sample_rate", 16000);
  k.fft_len = p.GetInt("fft_len", 320);
  k.window_len = p.GetInt("window_len", 320);
  k.frame_shift = p.GetInt("frame_shift", 160);
  k.pad_type = p.GetInt("pad_type", 1);
  k.window_type = p.GetInt("window_type", 1);
  k.reconstruct_with_complex = p.GetBool("reconstruct_with_complex", true);
  // The mel keys are read at this rate only. At other rates the defaults stay in k, and Build
  // builds no mel bank from them.
  if (k.sample_rate == 44100) {
    k.mel_dim = p.GetInt("mel_dim", 80);
    k.bank_mode = p.GetInt("bank_mode", 1);
    k.norm = p.GetBool("norm", false);
    k.fmin = p.GetFloat("fmin", 50.0f);
    k.fmax = p.GetFloat("fmax", static_cast<float>(k.sample_rate / 2));
  }
  k.input_node_names = {p.GetString("input_node_name1", "data0"),
                        p.GetString("input_node_name2", "data1")};
  k.output_node_name = p.GetString("output_node_name", "Sigmoid_20");
  k.channels = p.GetInt("channels", 3);
  return Build(k);
}

// Build comes first, so refused settings return before the file is read. initialised_ starts out
// false and stays so on the early returns.
AecModel::AecModel(const AecModelSettings& settings, const std::string& model_path) {
  if (!Build(settings)) return;
  std::string text;
  if (ReadModelFile(model_path, "", kOldModelDecoderFerrolin, &text) != 0) {  // logs the path
    spectrum_.reset();
    mel_.reset();
    return;
  }
  const ModelPack pack(text, 0);
  const SubmodelPack* model = pack.FindSubmodel("model");
  // The base Init is called by name because this class's own would read the settings again from
  // the pack and replace those given. The decoder is checked separately, since the base can
  // succeed without a network.
  initialised_ = BasicSubmodel::Init(model != nullptr ? *model : SubmodelPack()) == 0 &&
                 decoder_ != nullptr;
}

// Members are overwritten along the way, so a refusal can leave a mix of old and new state. Both
// callers keep initialised_ false in that case.
bool AecModel::Build(const AecModelSettings& k) {
  if (k.input_node_names.size() != 2) {
    KIVO_LOG(kLogError) << "AecModel: " << k.input_node_names.size()
                        << " input names, the network takes 2.\n";
    return false;
  }
  sample_rate_ = k.sample_rate;
  fft_len_ = k.fft_len;
  window_len_ = k.window_len;
  frame_shift_ = k.frame_shift;
  pad_type_ = k.pad_type;
  window_type_ = k.window_type;
  complex_ = k.reconstruct_with_complex;
  // Only exactly 44100 Hz uses mel bands; 48000 Hz, for example, works on the plain spectrum bins.
  const bool mel = sample_rate_ == 44100;
  mel_dim_ = mel ? k.mel_dim : 0;
  const int bank_mode = k.bank_mode;
  const bool norm = k.norm;
  const float fmin = k.fmin;
  const float fmax = k.fmax;
  const std::string& input0 = k.input_node_names[0];
  const std::string& input1 = k.input_node_names[1];
  const std::string& output = k.output_node_name;
  const int channels = k.channels;

  // The front end's block is fixed by the rate; the framing must cut the
  // same blocks, or each call's samples would land beside the frame the
  // spectra are taken of.
  front_end_.reset();
  // The front end reports a rate it cannot run at by throwing; here that becomes a log line and a
  // refusal.
  try {
    front_end_ = std::make_unique<AecFrontEnd>(AecConfig(), sample_rate_);
  } catch (const std::exception&) {
    KIVO_LOG(kLogError) << "AecModel: the echo canceller cannot run at " << sample_rate_
                        << " Hz.\n";
    return false;
  }
  // 16000 Hz gives 160 samples. At 44100 Hz a hundredth of a second would be 441, which is not the
  // front end's block of 512, so half the transform length is taken and checked below.
  block_ = mel ? fft_len_ / 2 : sample_rate_ / 100;
  const int front_block = static_cast<int>(front_end_->block_size());
  if (block_ != front_block || fft_len_ != 2 * block_ || frame_shift_ != block_) {
    KIVO_LOG(kLogError) << "AecModel: fft_len " << fft_len_ << " and frame_shift " << frame_shift_
                        << " do not frame the echo canceller's blocks of " << front_block
                        << " samples at " << sample_rate_ << " Hz.\n";
    return false;
  }
  // The feature buffers and their indexing are built on kChannels, so another count would describe
  // data that is not there.
  if (channels != kChannels) {
    KIVO_LOG(kLogError) << "AecModel: channels " << channels << " unusable, the features have "
                        << kChannels << ".\n";
    return false;
  }
  // A real transform of 320 samples has 161 distinct bins.
  bins_ = fft_len_ / 2 + 1;
  feature_dim_ = mel ? mel_dim_ : bins_;
  if (window_len_ <= 0 || window_len_ > fft_len_ || pad_type_ < 0 || pad_type_ > 3 ||
      feature_dim_ <= 0 || feature_dim_ > 4096) {
    KIVO_LOG(kLogError) << "AecModel: unusable framing (window_len " << window_len_
                        << ", pad_type " << pad_type_ << ", features " << feature_dim_ << ").\n";
    return false;
  }
  spectrum_ = std::make_shared<SpectrumProcessor>(fft_len_, frame_shift_, window_len_, pad_type_,
                                                  window_type_, complex_);
  spectrum_->SetRealMagNeeded();
  // Forward takes a non-null mel_ as the sign to compute mel bands, so a bank from an earlier
  // Build must go.
  mel_.reset();
  if (mel) {
    mel_ = std::make_shared<MelSpectrum>(sample_rate_, fft_len_, frame_shift_, window_len_,
                                         pad_type_, window_type_, mel_dim_, fmin, fmax, bank_mode,
                                         norm, false);
  }
  // The mel bank is applied to a row of bins_ magnitudes, so its weights must have as many rows.
  if (!spectrum_->spectrum().valid() ||
      (mel_ && (!mel_->bank().valid() || mel_->bank().Weights().NumRows() != bins_))) {
    KIVO_LOG(kLogError) << "AecModel: no spectrum for fft_len " << fft_len_ << ", window_type "
                        << window_type_ << (mel ? " and its mel bank" : "") << ".\n";
    return false;
  }

  // A new stream starts from silence: the half of the window before the first block is zero.
  for (std::vector<float>& w : windows_) w.assign(static_cast<size_t>(fft_len_), 0.0f);
  capture_.assign(static_cast<size_t>(block_), 0.0f);
  render_.assign(static_cast<size_t>(block_), 0.0f);
  for (MatrixFloat& m : magnitude_) m.Resize(1, bins_);
  real_.Resize(1, bins_);
  imag_.Resize(1, bins_);
  const size_t values = static_cast<size_t>(kChannels) * feature_dim_;
  features_[0].assign(values, 0.0f);
  features_[1].assign(values, 0.0f);
  // The same features in two layouts: with 161 bins, {1, 1, 161, 3} keeps the channels of a bin
  // together, and {1, 1, 1, 483} puts one channel after another.
  shapes_[0] = {1, 1, feature_dim_, channels};
  shapes_[1] = {1, 1, 1, int64_t{channels} * feature_dim_};
  // Giving one shape means giving both: an empty one counts as a single value and is refused.
  if (!k.input_shapes[0].empty() || !k.input_shapes[1].empty()) {
    // Shapes given with a model file are used as they are, as long as they
    // describe the features held: the network would read past them.
    for (int i = 0; i < 2; ++i) {
      int64_t count = 1;
      // A negative or huge dimension makes the count -1, and later dimensions cannot bring it back
      // above zero. {1, 1, 161, 4} gives 644 instead of 483 and is refused too.
      for (int64_t d : k.input_shapes[i]) count = d < 0 || d > (int64_t{1} << 20) ? -1 : count * d;
      if (count != static_cast<int64_t>(values)) {
        KIVO_LOG(kLogError) << "AecModel: input shape " << i << " does not hold the "
                            << values << " features.\n";
        return false;
      }
      shapes_[i] = k.input_shapes[i];
    }
  }
  // Forward refills features_ in place and passes these same descriptors again, so the vectors
  // must not be resized after this point.
  network_inputs_ = {NamedTensor(input0, shapes_[0], features_[0].data(), kDataTypeFloat),
                     NamedTensor(input1, shapes_[1], features_[1].data(), kDataTypeFloat)};
  output_names_ = {output};
  results_.assign(1, std::vector<float>(static_cast<size_t>(bins_), 0.0f));
  overlap_.assign(static_cast<size_t>(fft_len_), 0.0f);
  // With pad types 0 and 1 the first output is half a window early: 160 / 160 makes one silent
  // block. The other types have none.
  warm_up_ = pad_type_ == 0 || pad_type_ == 1 ? (fft_len_ / 2) / frame_shift_ : 0;
  forward_count_ = 0;
  return true;
}

// One processor serves the three windows in turn, so its results are copied out before the next
// window replaces them.
void AecModel::Analyse(int w) {
  spectrum_->ProcessFrames(windows_[w].data(), 1);
  const MatrixFloat& magnitude = spectrum_->Output();
  for (int b = 0; b < bins_; ++b) magnitude_[w].At(0, b) = magnitude.At(0, b);
  // Window 1 holds the error signal, the only one that is resynthesised.
  if (w != 1) return;
  for (int b = 0; b < bins_; ++b) {
    const float re = spectrum_->Real().At(0, b);
    const float im = spectrum_->Imag().At(0, b);
    if (complex_) {
      real_.At(0, b) = re;
      imag_.At(0, b) = im;
    } else {
      // Without complex reconstruction only the phase is kept here; the magnitude to go with it is
      // magnitude_[1].
      imag_.At(0, b) = std::atan2(im, re);
    }
  }
}

int AecModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                      BaseContext*) {
  outputs->clear();
  if (inputs.empty()) {
    KIVO_LOG(kLogError) << "Invalid input num: " << inputs.size()
                        << ", required at least one input.\n";
    return kAecBadInput;
  }
  const Tensor& in = inputs[0];
  if (!initialised_ || decoder_ == nullptr) {
    KIVO_LOG(kLogError) << "Null predict handle.\n";
    return kAecNoDecoder;
  }
  // Checked before any state changes, so a refused block does not shift the stream. At 16000 Hz
  // exactly 320 values are needed.
  if (in.DataType() != kDataTypeFloat || in.Data() == nullptr || in.ElementCount() != 2 * int64_t{block_}) {
    KIVO_LOG(kLogError) << "AecModel: input of " << in.ElementCount()
                        << " values, required the microphone and the reference block of "
                        << block_ << " float samples each.\n";
    return kAecBadInput;
  }
  const size_t block = static_cast<size_t>(block_);
  const size_t half = static_cast<size_t>(fft_len_ / 2);
  const float* samples = in.FloatData();
  std::copy_n(samples, block, capture_.begin());
  std::copy_n(samples + block, block, render_.begin());
  // The loudspeaker block goes in first, so that the front end has it when the microphone block of
  // the same call is processed.
  front_end_->AnalyzeRender(render_);
  front_end_->AnalyzeCapture(capture_);
  front_end_->ProcessCapture(capture_);
  // The order fixes the window numbers used from here on; index 1 must remain the error.
  const std::vector<float>* signals[3] = {&front_end_->NearEndBlock(), &front_end_->ErrorBlock(),
                                          &front_end_->EchoEstimateBlock()};
  for (int w = 0; w < 3; ++w) {
    std::copy_n(signals[w]->begin(), block, windows_[w].begin() + static_cast<std::ptrdiff_t>(half));
  }
  // The first call has no earlier block, so the new one is mirrored into the first half: with half
  // = 160, sample 159 takes 161 and sample 1 takes 319. Sample 0 stays zero.
  if (forward_count_ == 0 && pad_type_ == 1) {
    for (std::vector<float>& window : windows_) {
      for (size_t i = 1; i < half; ++i) window[half - i] = window[half + i];
    }
  }

  for (int w = 0; w < 3; ++w) Analyse(w);
  for (int c = 0; c < kChannels; ++c) {
    // Matrix rows are strided: values are read element by element.
    const MatrixFloat* x = &magnitude_[c];
    if (mel_) {
      mel_->ComputeFrame(magnitude_[c]);
      x = &mel_->Output();
    }
    for (int i = 0; i < feature_dim_; ++i) {
      // The small offset keeps the logarithm finite: a silent bin gives -8.
      const float v = static_cast<float>(std::log10(static_cast<double>(x->At(0, i)) + 1e-8));
      // With 161 bins, bin 2 of channel 1 lands at 7 in the first input and at 163 in the second.
      features_[0][static_cast<size_t>(i) * kChannels + c] = v;
      features_[1][static_cast<size_t>(c) * feature_dim_ + i] = v;
    }
  }

  int status = decoder_->ForwardInto(network_inputs_, output_names_, &results_);
  // The loops below read bins_ gains, so a shorter mask counts as a failed run. A longer one is
  // accepted, and only its first bins_ values are applied.
  if (status == 0 && (results_.empty() || results_[0].size() < static_cast<size_t>(bins_))) {
    KIVO_LOG(kLogError) << "AecModel: network output " << output_names_[0] << " holds "
                        << (results_.empty() ? 0 : results_[0].size()) << " values, " << bins_
                        << " gains needed.\n";
    status = kDecoderForwardFailed;
  }
  if (status == 0) {
    const std::vector<float>& mask = results_[0];
    for (int b = 0; b < bins_; ++b) {
      if (complex_) {
        // Scaling both parts by one gain changes the magnitude and leaves the phase alone.
        real_.At(0, b) *= mask[b];
        imag_.At(0, b) *= mask[b];
      } else {
        // Changed in place, so the spectra handed out below show the masked error in this mode and
        // the unmasked one in the complex mode.
        magnitude_[1].At(0, b) *= mask[b];
      }
    }
    spectrum_->InverseFrames(complex_ ? real_ : magnitude_[1], imag_, overlap_.data(), fft_len_, 1,
                             bins_, forward_count_);
    // Runs before the block is copied out and before the rest of the buffer moves on to the next
    // call.
    DropNonFinite(overlap_);
    float* y = ReuseFloatTensor(&out_[0], frame_shift_);
    // The warm-up blocks are still synthesised, because their tail belongs to the next output;
    // only what is handed out is silence.
    if (forward_count_ < warm_up_) {
      std::fill_n(y, frame_shift_, 0.0f);
    } else {
      std::copy_n(overlap_.begin(), frame_shift_, y);
    }
    ReuseFloatTensor(&out_[1], 1)[0] = static_cast<float>(front_end_->DelayMs());
    float* windows = ReuseFloatTensor(&out_[2], int64_t{kChannels} * fft_len_);
    float* spectra = ReuseFloatTensor(&out_[3], int64_t{kChannels} * bins_);
    for (int w = 0; w < kChannels; ++w) {
      std::copy(windows_[w].begin(), windows_[w].end(), windows + static_cast<size_t>(w) * fft_len_);
      for (int b = 0; b < bins_; ++b) spectra[w * bins_ + b] = magnitude_[w].At(0, b);
    }
    float* m = ReuseFloatTensor(&out_[4], static_cast<int64_t>(mask.size()));
    std::copy(mask.begin(), mask.end(), m);
    for (const Tensor& t : out_) outputs->push_back(t);
  }
  // The synthesis and the windows move on a block whether or not the
  // network answered, so the blocks after a failure still line up.
  ShiftLeft(overlap_, static_cast<size_t>(frame_shift_));
  // Stops at the largest int, as signed overflow is undefined and a return to 0 would repeat the
  // first-call mirroring.
  if (forward_count_ < std::numeric_limits<int>::max()) ++forward_count_;
  for (std::vector<float>& window : windows_) {
    // The newest block becomes the older half. The second half keeps stale samples until the next
    // accepted call overwrites them.
    std::copy(window.begin() + static_cast<std::ptrdiff_t>(half), window.end(), window.begin());
  }
  return status;
}

}  // namespace kivo
