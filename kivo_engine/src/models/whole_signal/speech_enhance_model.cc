/*
 * Enhances a whole recording in the frequency domain: it takes the spectrum, lets a network
 * rewrite the magnitudes chunk by chunk, and turns the result back into samples with the original
 * phase. Init or the long constructor stores the settings, and ready_ is set only once
 * SettingsStatus accepts them. Forward collects the answered frames of all chunks in two matrices
 * and runs a single inverse over them. When a chunk fails, the frames answered before it are still
 * synthesised and returned with the error status.
 */
#include "kivo_engine/src/models/whole_signal/speech_enhance_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/audio/spectrum_processor.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/model_file.h"
#include "kivo_engine/src/models/settings_bounds.h"
#include "kivo_engine/src/models/whole_signal/whole_signal_status.h"

namespace kivo {

int SpeechEnhanceModel::Init(const SubmodelPack& pack) {
  // Cleared first, so that a refused repeat of Init leaves the model disabled and not half
  // changed.
  ready_ = false;
  // The status is ignored here; without a decoder, Forward refuses to run.
  BasicSubmodel::Init(pack);
  if (!params_) return kWholeSignalBadSettings;
  const ParamParser& p = *params_;
  fft_len_ = p.GetInt("fft_len", 1024);
  pad_type_ = p.GetInt("pad_type", 0);
  mul_mag_ = p.GetBool("mul_mag", false);
  frame_shift_ = p.GetInt("frame_shift", 512);
  window_len_ = p.GetInt("window_len", 1024);
  window_type_ = p.GetInt("window_type", 1);
  chunk_size_ = p.GetInt("chunk_size", 128);
  // A chunk's own shape unless the container says otherwise.
  input_dims_ = p.GetVector<int>("input_dims", {1, chunk_size_, fft_len_ / 2 + 1});
  input_node_name_ = p.GetString("input_node_name", "spec_feature");
  output_node_name_ = p.GetString("output_node_name", "crnn/output_spec");

  const int status = SettingsStatus();
  if (status != 0) return status;
  ready_ = true;
  return 0;
}

SpeechEnhanceModel::SpeechEnhanceModel(const std::string& path, int fft_len, int frame_shift,
                                       int window_len, int pad_type, int window_type,
                                       int chunk_size, std::vector<int> input_dims,
                                       std::string input_node_name,
                                       std::string output_node_name) {
  // The base Init loads the model alone; this class's Init would read the settings from the
  // container as well and override the arguments.
  const bool read =
      ReadModelFilePack(path, [this](const SubmodelPack& model) { BasicSubmodel::Init(model); });
  if (!read) return;
  fft_len_ = fft_len;
  frame_shift_ = frame_shift;
  window_len_ = window_len == 0 ? fft_len : window_len;
  pad_type_ = pad_type;
  window_type_ = window_type;
  chunk_size_ = chunk_size;
  mul_mag_ = false;
  input_dims_ = std::move(input_dims);
  input_node_name_ = std::move(input_node_name);
  output_node_name_ = std::move(output_node_name);
  ready_ = SettingsStatus() == 0;
}

int SpeechEnhanceModel::SettingsStatus() const {
  const int64_t bins = fft_len_ / 2 + 1;
  int64_t described = input_dims_.empty() ? 0 : 1;
  // The product of the dimensions: {1, 128, 513} describes 65664 values. An entry of 0 or less
  // turns it into 0, and it stays 0 from then on, as it does for an empty list.
  for (int d : input_dims_) described = d > 0 && described < (int64_t{1} << 40) ? described * d : 0;
  // A chunk of more than 2^26 values (256 MB) is not a chunk.
  const bool sizes_fit = FrameLengthsFit(fft_len_, window_len_) && chunk_size_ >= 1 &&
                         described == chunk_size_ * bins && described <= (int64_t{1} << 26);
  // The order matters: the trial Spectrum is built only when the sizes have passed.
  if (!sizes_fit ||
      !Spectrum(fft_len_, frame_shift_, window_len_, pad_type_, window_type_).valid() ||
      pad_type_ < 0 || pad_type_ > 3) {
    KIVO_LOG(kLogError) << "SpeechEnhanceModel: unusable settings (fft_len " << fft_len_
                        << ", frame_shift " << frame_shift_ << ", window_len " << window_len_
                        << ", pad_type " << pad_type_ << ", chunk_size " << chunk_size_
                        << ", input_dims of " << described << " values for "
                        << int64_t{chunk_size_} * bins << ").\n";
    return kWholeSignalBadSettings;
  }
  // Comes after the checks for impossible settings, so those answer kWholeSignalBadSettings first.
  // With the defaults, one run handles 65664 values for 128 * 512 = 65536 new samples.
  const int bounds = SettingsBounds("SpeechEnhanceModel")
                         .Frame(fft_len_, window_len_, frame_shift_)
                         .Runs("chunk_size x (fft_len / 2 + 1)", described,
                               "chunk_size x frame_shift", int64_t{chunk_size_} * frame_shift_)
                         .Status();
  if (bounds != 0) return bounds;
  return 0;
}

int SpeechEnhanceModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                                BaseContext*) {
  if (decoder_ == nullptr || !ready_) {
    KIVO_LOG(kLogError) << "Null predict handle.\n";
    return kWholeSignalNoDecoder;
  }
  int64_t n = 0;
  const float* samples = WholeSignalSamples(inputs, &n);
  if (samples == nullptr || outputs == nullptr) return kWholeSignalNoInput;
  if (n > (int64_t{1} << 31) - 1) {
    KIVO_LOG(kLogError) << "SpeechEnhanceModel: " << n << " samples are too many.\n";
    return kWholeSignalTooLong;
  }

  SpectrumProcessor spectrum(fft_len_, frame_shift_, window_len_, pad_type_, window_type_);
  spectrum.SetRealMagNeeded();
  spectrum.Process(samples, static_cast<int>(n));
  const MatrixFloat& magnitude = spectrum.Output();
  const MatrixFloat angle = spectrum.GetAngle();
  const int frames = static_cast<int>(magnitude.NumRows());
  const int bins = fft_len_ / 2 + 1;
  const int chunk = chunk_size_;
  // Rounded up, so a partly filled chunk counts: 300 frames in chunks of 128 make (300 + 127) /
  // 128 = 3. No frames make no chunks, and the network is not called.
  const int chunks = (frames + chunk - 1) / chunk;
  const size_t chunk_values = static_cast<size_t>(chunk) * bins;

  // Frame-major copies: the network reads a chunk's frames one after another.
  std::vector<float> mags(chunk_values * static_cast<size_t>(chunks), 0.0f);
  // Sized by the real frames, as the phase never goes to the network; mags is sized by whole
  // chunks, and its surplus zeros are the padding. For 300 frames in chunks of 128 that is 300
  // rows here against 384 there.
  std::vector<float> phases(static_cast<size_t>(frames) * bins, 0.0f);
  for (int t = 0; t < frames; ++t) {
    for (int b = 0; b < bins; ++b) {
      mags[static_cast<size_t>(t) * bins + b] = magnitude.At(t, b);
      phases[static_cast<size_t>(t) * bins + b] = angle.At(t, b);
    }
  }

  // The same shape serves each chunk, the padded last one included; SettingsStatus has made sure
  // that it describes exactly chunk_values values.
  std::vector<int64_t> shape(input_dims_.begin(), input_dims_.end());
  std::vector<NamedTensor> network_input(1);
  const std::vector<std::string> names{output_node_name_};
  std::vector<std::vector<float>> results;
  // The network's magnitudes of every frame, resynthesised in one inverse
  // so that frames overlap-add across chunk seams as they do inside a chunk.
  MatrixFloat a(frames, bins);
  MatrixFloat b(frames, bins);
  // Rows of a and b are valid only below this count, and the inverse reads no further.
  int done = 0;  // frames the network has answered
  int status = 0;
  for (int k = 0; k < chunks; ++k) {
    const float* chunk_mags = mags.data() + chunk_values * static_cast<size_t>(k);
    network_input[0] = NamedTensor(input_node_name_, shape, chunk_mags, 0);
    status = decoder_->Forward(network_input, names, &results);
    // Leaves the loop but not the method, so that the frames answered so far still become output.
    if (status != 0) break;
    // For 300 frames in chunks of 128 the last chunk holds 300 % 128 = 44 real frames. When the
    // frames divide evenly the remainder is 0 and the last chunk is a full one.
    const int real_frames = k == chunks - 1 && frames % chunk != 0 ? frames % chunk : chunk;
    const size_t needed = static_cast<size_t>(real_frames) * bins;
    // Asks for the real frames only, so an answer without the padding is accepted: 44 * 513 =
    // 22572 values in that last chunk.
    if (results.empty() || results[0].size() < needed) {
      KIVO_LOG(kLogError) << "network output " << output_node_name_ << " holds "
                          << (results.empty() ? 0 : results[0].size()) << " values, " << needed
                          << " needed.\n";
      status = kDecoderForwardFailed;
      break;
    }
    std::vector<float>& out = results[0];
    if (mul_mag_) {
      // The answer may be shorter than the chunk, when it leaves out padding, or longer; the
      // smaller count keeps both buffers within their ends.
      const size_t count = std::min(out.size(), chunk_values);
      for (size_t i = 0; i < count; ++i) out[i] *= chunk_mags[i];
    }
    // Stops at the real frames, so whatever the network made of the padding is dropped.
    for (int t = 0; t < real_frames; ++t) {
      const int row = k * chunk + t;
      for (int j = 0; j < bins; ++j) {
        a.At(row, j) = out[static_cast<size_t>(t) * bins + j];
        b.At(row, j) = phases[static_cast<size_t>(row) * bins + j];
      }
    }
    done += real_frames;
  }

  // Centred frames start fft_len / 2 samples before the signal. Every
  // sample comes back when all frames were answered; after a failed chunk,
  // the samples no later frame would have added to.
  const int64_t offset = pad_type_ == kPadCenterZeros || pad_type_ == kPadCenterReflect
                             ? fft_len_ / 2
                             : 0;
  // The frame after the last answered one starts at done * frame_shift in the block, and samples
  // before that point are complete. With 128 frames answered, a shift of 512 and a centring offset
  // of 512, that is 65536 - 512 = 65024 samples. A signal that yields no frames counts as fully
  // answered and comes back as n zeros.
  const int64_t kept =
      done == frames ? n
                     : std::clamp<int64_t>(int64_t{done} * frame_shift_ - offset, 0, n);
  std::vector<float> enhanced(static_cast<size_t>(kept), 0.0f);
  if (done > 0 && kept > 0) {
    // From the start of the first frame to the end of the last: 128 frames give 127 * 512 + 1024 =
    // 66048 samples.
    const int64_t length = int64_t{done - 1} * frame_shift_ + fft_len_;
    std::vector<float> block(static_cast<size_t>(length), 0.0f);
    // One call over all answered frames; an inverse per chunk would lose the overlap between the
    // last frame of a chunk and the first of the next.
    spectrum.InverseFrames(a, b, block.data(), static_cast<int>(length), done, bins, -1);
    // The frames may end before the signal does; samples beyond them keep the zeros that enhanced
    // was filled with.
    const int64_t available = std::min<int64_t>(kept, length - offset);
    std::copy(block.begin() + offset, block.begin() + offset + available, enhanced.begin());
  }
  // Reached after a failed chunk too, so the caller's vector is replaced in that case as well.
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(enhanced.size())}), 0,
                        enhanced.empty() ? nullptr : enhanced.data());
  return status;
}

}  // namespace kivo
