/*
 * Runs blocks of samples through a denoising network and keeps the stream's state from call to
 * call. Both ways of setting up, Init from a pack's parameters and the constructor from its
 * arguments, fill a Settings, pass it to Configure, which sizes the buffers, and then compare the
 * decoder's known output sizes with the bin count. Forward works only after that has succeeded. It
 * buffers the block, then for each full frame runs the mel front end, the network, Combine and the
 * inverse transform. The overlap left in synthesis_ and the frame counter link one frame to the
 * next, also across calls.
 */
#include "kivo_engine/src/models/denoise/tcn_denoise_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/common/shape_utils.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// The largest input buffer a model may ask for, in samples (128 MB).
constexpr int64_t kMaxCapacity = int64_t{1} << 25;

}  // namespace

// Clearing initialised_ first means that a failure at any later step, also when a working model is
// set up again, leaves Forward refusing blocks. NetworkOutputsFit comes last because it compares
// against the num_bins_ and output_names_ that Configure stores.
int TCNDenoiseModel::Init(const SubmodelPack& pack) {
  initialised_ = false;
  const int base = BasicSubmodel::Init(pack);
  if (base != 0) return base;
  const int status = ReadSettings();
  if (status == kDenoiseBadSettings) {
    KIVO_LOG(kLogError) << "TCNDenoiseModel: unusable settings (fft_len " << fft_len_
                        << ", frame_shift " << frame_shift_ << ", mel_dim " << mel_dim_ << ").\n";
  }
  if (status != 0) return status;
  if (!NetworkOutputsFit()) return kDenoiseBadSettings;
  initialised_ = true;
  return 0;
}

// Also clears refusal_said_, so a model set up again may log its next refusal. With no decoder
// there is nothing to compare and the setup succeeds; Forward then refuses at run time.
bool TCNDenoiseModel::NetworkOutputsFit() {
  refusal_said_ = false;
  if (decoder_ == nullptr) return true;
  for (const std::string& name : output_names_) {
    const int64_t count = decoder_->OutputCount(name);
    // A negative count does not refuse the model: such an output is measured in Forward after each
    // run instead.
    if (count >= 0 && count < num_bins_) {
      KIVO_LOG(kLogError) << "TCNDenoiseModel: network output " << name << " holds " << count
                          << " values, " << num_bins_ << " needed.\n";
      return false;
    }
  }
  return true;
}

TCNDenoiseModel::TCNDenoiseModel(const std::string& path, int capacity,
                                 std::vector<std::string> input_names,
                                 std::vector<std::string> output_names, int fft_len,
                                 int frame_shift, int window_len, int pad_type, int window_type,
                                 int mel_dim, float fmin, float fmax, int sample_rate) {
  std::string text;
  if (ReadModelFile(path, "", kOldModelDecoderFerrolin, &text) != 0) return;
  const ModelPack pack(text);
  const SubmodelPack* model = pack.FindSubmodel("model");
  BasicSubmodel::Init(model != nullptr ? *model : SubmodelPack());
  // Fields not assigned below keep their Settings defaults. use_postprocess stays true, so
  // Configure asks for exactly two input names and four output names.
  Settings s;
  s.capacity = capacity;
  s.fft_len = fft_len;
  s.frame_shift = frame_shift;
  s.window_len = window_len;
  s.pad_type = pad_type;
  s.window_type = window_type;
  s.mel_dim = mel_dim;
  s.fmin = fmin;
  s.fmax = fmax;
  s.sample_rate = sample_rate;
  s.epsilon = 1e-6;
  s.hz_domain = true;
  s.input_names = std::move(input_names);
  s.output_names = std::move(output_names);
  if (!Configure(s)) {
    KIVO_LOG(kLogError) << "TCNDenoiseModel: unusable settings for " << path << ".\n";
    return;
  }
  initialised_ = NetworkOutputsFit();
}

// Needs the base Init to have run, since the values come from params_. Some defaults depend on
// values read earlier, so the order of the reads matters.
int TCNDenoiseModel::ReadSettings() {
  const ParamParser& p = *params_;
  Settings s;
  s.sample_rate = p.GetInt("sample_rate", 16000);
  const int buffer_size = p.GetInt("buffer_size", 5);
  // Widened before multiplying, as the product of two ints may not fit an int: 5 seconds at 16000
  // give 80000, but 100000 at 48000 would give 4.8 billion. Configure then holds the result
  // against kMaxCapacity.
  s.capacity = int64_t{buffer_size} * s.sample_rate;
  s.fft_len = p.GetInt("fft_len", 320);
  // Falls back to the fft_len just read: a pack that sets only fft_len to 512 gets a window of
  // 512.
  s.window_len = p.GetInt("window_len", s.fft_len);
  s.window_type = p.GetInt("window_type", 1);
  s.fmin = p.GetFloat("fmin", 0.0f);
  s.fmax = p.GetFloat("fmax", 8000.0f);
  s.frame_shift = p.GetInt("frame_shift", 160);
  s.pad_type = p.GetInt("pad_type", 1);
  s.max_value = p.GetFloat("max_value", -1.0f);
  s.alpha = p.GetFloat("alpha", 1.0f);
  s.beta = p.GetFloat("beta", 1.0f);
  s.epsilon = p.GetFloat("epsilon", 1.0f);
  s.duplicate = p.GetBool("duplicate", false);
  s.norm = p.GetBool("norm", false);
  s.hz_domain = p.GetBool("hz_domain", false);
  s.mel_bank_mode = p.GetInt("mel_bank_mode", 1);
  s.use_postprocess = p.GetBool("use_postprocess", true);
  s.mel_dim = p.GetInt("mel_dim", 80);
  s.input_names = {p.GetString("input_node_name1", "data0"),
                   p.GetString("input_node_name2", "data1")};
  s.output_names = {p.GetString("output_node_name1", "Mul_164"),
                    p.GetString("output_node_name2", "Sigmoid_163"),
                    p.GetString("output_node_name3", "decoder_sep2.0"),
                    p.GetString("output_node_name4", "decoder_sep2.1")};
  s.input_dims = p.GetVector<int64_t>("input_dims", {1, 1, 1, s.mel_dim});
  // The single-output form keeps only the first name of each list, the counts Configure insists
  // on.
  if (!s.use_postprocess) {
    s.input_names.resize(1);
    s.output_names.resize(1);
  }
  // Zero is below any fft_len Configure accepts, so a buffer of no length cannot pass.
  if (buffer_size <= 0) s.capacity = 0;
  // One network run per frame, on its bins and its bands.
  const int bounds =
      SettingsBounds("TCNDenoiseModel")
          .Frame(s.fft_len, s.window_len, s.frame_shift, s.mel_dim)
          .Runs("(fft_len / 2 + 1) + mel_dim", int64_t{std::max(s.fft_len, 0)} / 2 + 1 + s.mel_dim,
                "frame_shift", s.frame_shift)
          .Status();
  // Asked before Configure, so settings refused here size no buffer and build no front end. With
  // the defaults a run counts 320 / 2 + 1 + 80 = 241 values for every 160 samples.
  if (bounds != 0) return bounds;
  return Configure(s) ? 0 : kDenoiseBadSettings;
}

bool TCNDenoiseModel::Configure(const Settings& s) {
  // Stored before they are checked, so that Init's error line can show the refused values. After a
  // false return the members may be half updated, and the callers leave initialised_ false.
  sample_rate_ = s.sample_rate;
  fft_len_ = s.fft_len;
  frame_shift_ = s.frame_shift;
  pad_type_ = s.pad_type;
  mel_dim_ = s.mel_dim;
  use_postprocess_ = s.use_postprocess;
  const size_t names = use_postprocess_ ? 2 : 1;
  // A hop longer than the frame would move the synthesis from past its end, and a capacity below
  // fft_len could never gather one frame. The upper limit also lets the capacity be cast to int
  // further down.
  if (fft_len_ <= 0 || fft_len_ % 2 != 0 || frame_shift_ <= 0 || frame_shift_ > fft_len_ ||
      s.window_len <= 0 || s.window_len > fft_len_ || mel_dim_ <= 0 || mel_dim_ > 4096 ||
      sample_rate_ <= 0 || pad_type_ < kDenoisePadZeros || pad_type_ > kDenoisePadNone ||
      s.capacity < fft_len_ || s.capacity > kMaxCapacity || s.input_names.size() != names ||
      s.output_names.size() != (use_postprocess_ ? 4u : 1u)) {
    return false;
  }
  // The single input is the log-mel frame: a shape of another size would
  // make the network read past it.
  if (!use_postprocess_) {
    int64_t count = 1;
    // For 80 bands {1, 1, 1, 80} multiplies up to 80 and passes, while {1, 1, 0, 80} turns to -1
    // at the zero, ends at -80 and is refused.
    for (int64_t d : s.input_dims) count = d > 0 && count <= kMaxCapacity ? count * d : -1;
    if (count != mel_dim_) {
      KIVO_LOG(kLogError) << "TCNDenoiseModel: input_dims of " << count << " values for "
                          << mel_dim_ << " mel bands.\n";
      return false;
    }
  }
  num_bins_ = fft_len_ / 2 + 1;
  mel_ = std::make_shared<MelFeature>(fft_len_, frame_shift_, s.window_len, pad_type_,
                                      s.window_type, mel_dim_, s.max_value, s.alpha, s.beta,
                                      s.epsilon, s.fmin, s.fmax, sample_rate_, s.duplicate,
                                      s.mel_bank_mode, s.norm, s.hz_domain, false, true,
                                      !use_postprocess_);
  if (!mel_->spectrum_processor().spectrum().valid()) return false;
  {
    // Built from the same settings only to look at its filter bank, then dropped at the end of the
    // block. The bank must have one row per bin.
    MelSpectrum probe(sample_rate_, fft_len_, frame_shift_, s.window_len, pad_type_,
                      s.window_type, mel_dim_, s.fmin, s.fmax, s.mel_bank_mode, s.norm,
                      s.hz_domain);
    if (!probe.bank().valid() || probe.bank().Weights().NumRows() != num_bins_) return false;
  }

  const int capacity = static_cast<int>(s.capacity);
  log_mel_.assign(static_cast<size_t>(mel_dim_), 0.0f);
  magnitudes_.assign(static_cast<size_t>(num_bins_), 0.0f);
  input_.Init(capacity, fft_len_, pad_type_);
  synthesis_.assign(static_cast<size_t>(fft_len_), 0.0f);
  // Large enough for all the hops one call can make, because a hop is never longer than a frame:
  // 80000 buffered samples give (80000 - 320) / 160 + 1 = 499 frames, or 79840 samples.
  produced_.assign(static_cast<size_t>(capacity), 0.0f);
  out_a_.Resize(1, num_bins_);
  out_b_.Resize(1, num_bins_);
  if (use_postprocess_) {
    // Made once from the vectors' data pointers, while Forward only rewrites the vectors' values
    // for each frame. Both must therefore have their final size before this point and must not be
    // reallocated afterwards.
    network_inputs_ = {
        NamedTensor(s.input_names[0], {1, 1, 1, num_bins_}, magnitudes_.data(), kDataTypeFloat),
        NamedTensor(s.input_names[1], {1, 1, 1, mel_dim_}, log_mel_.data(), kDataTypeFloat)};
    output_delay_ = 0;
  } else {
    network_inputs_ = {NamedTensor(s.input_names[0], s.input_dims, log_mel_.data(), kDataTypeFloat)};
    // Counted in frames, with integer division: 320 / 160 / 2 gives 1, 512 / 128 / 2 gives 2, and
    // a hop as long as the frame gives 0.
    output_delay_ = fft_len_ / frame_shift_ / 2;
  }
  output_names_ = s.output_names;
  frames_ = 0;
  return true;
}

// Reads the rows mel_ holds for the current frame, so it must run between ProcessOneFrame and the
// next frame. It indexes num_bins_ values of each result unchecked and relies on Forward having
// measured them.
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
    // The third and fourth outputs form a vector: its length, through tanh, scales the first
    // output to the noise level, and its angle is added to the input's phase. For 3 and 4, m is 5,
    // c and s are 0.6 and 0.8, and tanh(5) is almost 1, so the noise is nearly o0. For 0 and 0,
    // kEps avoids 0 / 0, the noise is 0 and only the gain o1 acts.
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
  // A model that cannot run says so at its first block only: a stream of
  // blocks would otherwise repeat the line at every one.
  const int checked = CheckDenoiseInputs(inputs, true);
  if (checked != 0) return checked;
  // Tested before Append, so a model that cannot run takes in no samples. The flag is shared with
  // the short-output message below: whichever is logged first silences the other.
  if (!initialised_ || decoder_ == nullptr) {
    if (!refusal_said_) KIVO_LOG(kLogError) << "Null predict handle.\n";
    refusal_said_ = true;
    return kDenoiseNoDecoder;
  }
  const Tensor& in = inputs[0];
  // The last argument stays true over several short blocks, until the first frame has been made.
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
    // Counted and consumed before the network runs, so a failed run still uses up its frame and
    // the next one starts a hop later.
    ++frames_;
    input_.Consume(frame_shift_);

    network = decoder_->ForwardInto(network_inputs_, output_names_, &results_);
    if (network == 0) {
      // Catches the outputs whose size was not known at setup. Values beyond num_bins_ are allowed
      // and ignored.
      for (size_t o = 0; o < output_names_.size(); ++o) {
        if (o >= results_.size() || results_[o].size() < static_cast<size_t>(num_bins_)) {
          if (!refusal_said_) {
            KIVO_LOG(kLogError) << "network output " << output_names_[o] << " holds "
                                << (o < results_.size() ? results_[o].size() : 0) << " values, "
                                << num_bins_ << " needed.\n";
          }
          refusal_said_ = true;
          network = kDecoderForwardFailed;
          break;
        }
      }
    }
    if (network == 0) {
      Combine();
      mel_->InverseFrames(out_a_, out_b_, synthesis_.data(), fft_len_, 1, num_bins_, frames_ - 1);
      // Done on the whole frame, not just the hop about to leave, because the rest is carried into
      // the following frames.
      DropNonFinite(synthesis_);
      float* out = produced_.data() + produced;
      // The first output_delay_ frames still yield a full hop, of zeros, so the output length
      // stays frames times frame_shift.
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
    // Leaves only after the shift above. Hops already made in this call are dropped, while samples
    // not yet consumed stay buffered for the next call.
    if (network != 0) return network;
  }
  if (produced == 0) return kDenoiseNeedsMoreInput;
  float* samples = ReuseFloatTensor(&samples_out_, produced);
  std::copy_n(produced_.begin(), produced, samples);
  // The only place that touches outputs: it appends without clearing, so every earlier return
  // leaves the caller's list as it was.
  outputs->push_back(samples_out_);
  return 0;
}

}  // namespace kivo
