/*
 * Cuts a whole recording down to its speech, or lists where the speech lies. Init and the path
 * constructor fill the same settings and let SettingsStatus decide ready_, without which Forward
 * refuses to run. Forward turns the samples into mel frames, runs the network over them and hands
 * the joined probabilities to PostProcess, whose mask picks the samples to copy or the stretch
 * ends to report. Forward only reads the settings and builds its feature extractor anew for each
 * call.
 */
#include "kivo_engine/src/models/whole_signal/vad_offline_model.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <utility>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/audio/mel_spectrum.h"
#include "kivo_engine/src/audio/spectrum.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/decoder/chunked_forward.h"
#include "kivo_engine/src/engine/base_context.h"
#include "kivo_engine/src/engine/json_helpers.h"
#include "kivo_engine/src/models/model_file.h"
#include "kivo_engine/src/models/settings_bounds.h"
#include "kivo_engine/src/models/whole_signal/whole_signal_status.h"

namespace kivo {

VadOfflineModel::VadOfflineModel()
    : mel_(96, -1.0f, 1.0f, 1.0f, 1e-5, 0.0f, 0.0f, false, 0, true, true, false, true) {}

int VadOfflineModel::Init(const SubmodelPack& pack) {
  // Cleared first, so that a second Init that fails leaves Forward refusing instead of running on
  // half-replaced settings.
  ready_ = false;
  BasicSubmodel::Init(pack);
  if (!params_) return kWholeSignalBadSettings;
  const ParamParser& p = *params_;
  fft_len_ = p.GetInt("fft_len", 400);
  pad_type_ = p.GetInt("pad_type", 1);
  frame_shift_ = p.GetInt("frame_shift", 160);
  window_len_ = p.GetInt("window_len", fft_len_);
  window_type_ = p.GetInt("window_type", 1);
  sample_rate_ = p.GetInt("sample_rate", 16000);
  mel_.mel_dim = p.GetInt("mel_dim", 128);
  mel_.fmin = p.GetFloat("fmin", 40.0f);
  mel_.fmax = p.GetFloat("fmax", 8000.0f);
  mel_.max_value = p.GetFloat("max_value", -1.0f);
  mel_.alpha = p.GetFloat("alpha", 1.0f);
  mel_.beta = p.GetFloat("beta", 1.0f);
  mel_.epsilon = p.GetFloat("epsilon", 0.000001f);
  mel_.duplicate = p.GetBool("duplicate", true);
  mel_.norm = p.GetBool("norm", false);
  // This model's key is "bank_mode"; the other models read "mel_bank_mode".
  mel_.mel_bank_mode = p.GetInt("bank_mode", 0);
  // The default fits only a mel_dim of 128: a pack that sets mel_dim to 80 and nothing else is
  // refused, as 1 x 128 is not 80.
  input_dims_ = p.GetVector<int>("input_dims", {1, 128});
  input_node_name_ = p.GetString("input_node_name", "feat");
  output_node_name_ = p.GetString("output_node_name", "out");
  threshold_ = 0.5f;

  const int status = SettingsStatus();
  if (status != 0) return status;
  ready_ = true;
  return 0;
}

VadOfflineModel::VadOfflineModel(const std::string& path, int fft_len, int frame_shift,
                                 int window_len, int pad_type, int window_type, int sample_rate,
                                 int mel_dim, std::vector<int> input_dims,
                                 std::string input_node_name, std::string output_node_name,
                                 float max_value, float alpha, float beta, double epsilon,
                                 float fmin, float fmax, bool duplicate, int bank_mode, bool norm)
    : VadOfflineModel() {
  // Runs only the base class step, not this class's Init, so Init's reading and judging of
  // model_param is left out.
  const bool read =
      ReadModelFilePack(path, [this](const SubmodelPack& model) { BasicSubmodel::Init(model); });
  if (!read) return;
  fft_len_ = fft_len;
  frame_shift_ = frame_shift;
  window_len_ = window_len == 0 ? fft_len : window_len;
  pad_type_ = pad_type;
  window_type_ = window_type;
  sample_rate_ = sample_rate;
  mel_.mel_dim = mel_dim;
  mel_.max_value = max_value;
  mel_.alpha = alpha;
  mel_.beta = beta;
  mel_.epsilon = epsilon;
  mel_.fmin = fmin;
  mel_.fmax = fmax;
  mel_.duplicate = duplicate;
  mel_.mel_bank_mode = bank_mode;
  mel_.norm = norm;
  input_dims_ = std::move(input_dims);
  input_node_name_ = std::move(input_node_name);
  output_node_name_ = std::move(output_node_name);
  threshold_ = 0.5f;
  // A constructor has no status to return, so 611 and 615 both become a false ready_. This has to
  // follow the assignments, since SettingsStatus reads the members.
  ready_ = SettingsStatus() == 0;
}

int VadOfflineModel::SettingsStatus() const {
  // The order matters: the lengths are bounded before Spectrum is built from them, and the size of
  // input_dims_ is checked before its entries are read. The product is taken in 64 bits, as 65536
  // x 65536 would overflow an int.
  bool usable = FrameLengthsFit(fft_len_, window_len_) &&
                Spectrum(fft_len_, frame_shift_, window_len_, pad_type_, window_type_).valid() &&
                pad_type_ >= 0 && pad_type_ <= 3 && sample_rate_ > 0 && mel_.mel_dim > 0 &&
                input_dims_.size() >= 2 && input_dims_[0] > 0 && input_dims_[1] > 0 &&
                // The network reads input_dims[0] x input_dims[1] values per
                // frame from a buffer of mel_dim.
                int64_t{input_dims_[0]} * input_dims_[1] == mel_.mel_dim;
  if (usable) {
    // Checked before the mel bank is built to try them.
    const int bounds = SettingsBounds("VadOfflineModel")
                           .Frame(fft_len_, window_len_, frame_shift_, mel_.mel_dim)
                           .Status();
    if (bounds != 0) return bounds;
    const MelSpectrum bank(sample_rate_, fft_len_, frame_shift_, window_len_, pad_type_,
                           window_type_, mel_.mel_dim, mel_.fmin, mel_.fmax, mel_.mel_bank_mode,
                           mel_.norm, true);
    usable = bank.bank().valid();
  }
  if (!usable) {
    KIVO_LOG(kLogError) << "VadOfflineModel: unusable settings (fft_len " << fft_len_
                        << ", frame_shift " << frame_shift_ << ", window_len " << window_len_
                        << ", pad_type " << pad_type_ << ", mel_dim " << mel_.mel_dim
                        << ", input_dims of " << input_dims_.size() << " values).\n";
  }
  return usable ? 0 : kWholeSignalBadSettings;
}

void VadOfflineModel::PostProcess(std::vector<float> x, std::vector<float>* mask,
                                  BaseContext* context) const {
  const cJSON* params = context != nullptr ? context->params().get() : nullptr;
  const float threshold = context != nullptr ? JsonGetFloat(params, "threshold", 0.5f) : threshold_;
  const int width = std::max(1, JsonGetInt(params, "vad_moving_average_width", 8));
  const int gap = std::max(0, JsonGetInt(params, "vad_max_silence_length", 3));
  const int n = static_cast<int>(x.size());

  for (float& v : x) v = threshold > v ? 0.0f : 1.0f;
  // Running totals, then a subtraction from the back, leave in x[i] the number of speech frames
  // among the last width frames up to i. It goes backwards because x[i - width] must still be a
  // plain total. With width 3, the flags 1 1 0 1 become 1 2 2 3 and then 1 2 2 2; the first width
  // entries keep their totals.
  for (int i = 1; i < n; ++i) x[i] += x[i - 1];
  for (int i = n - 1; i >= width; --i) x[i] -= x[i - width];
  // A strict majority: width 8 needs 5 speech frames, 4 are not enough. As the window looks back,
  // speech running from frame 0 first passes at frame 4.
  const float half = static_cast<float>(width) / 2.0f;
  for (float& v : x) v = v > half ? 1.0f : 0.0f;

  *mask = x;
  // Reads x but writes *mask, so a frame filled here cannot cause further filling. With gap 3,
  // frame i turns to speech if any of i - 3 to i + 2 was, which widens stretches as well as
  // closing short silences. The bounds keep j inside x, so the first and last gap frames keep
  // their majority result.
  for (int i = gap; i < n - gap; ++i) {
    for (int j = i - gap; j < i + gap; ++j) {
      if (x[j] > 0.0f) {
        (*mask)[i] = 1.0f;
        break;
      }
    }
  }
}

int VadOfflineModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                             BaseContext* context) {
  if (decoder_ == nullptr || !ready_) {
    KIVO_LOG(kLogError) << "Null predict handle.\n";
    return kWholeSignalNoDecoder;
  }
  int64_t n = 0;
  const float* samples = WholeSignalSamples(inputs, &n);
  if (samples == nullptr || outputs == nullptr) return kWholeSignalNoInput;
  // The count is passed to the feature extractor as an int, so a value above 2147483647 would not
  // survive the cast.
  if (n > (int64_t{1} << 31) - 1) {
    KIVO_LOG(kLogError) << "VadOfflineModel: " << n << " samples are too many.\n";
    return kWholeSignalTooLong;
  }

  MelFeature mel(fft_len_, frame_shift_, window_len_, pad_type_, window_type_, mel_.mel_dim,
                 mel_.max_value, mel_.alpha, mel_.beta, mel_.epsilon, mel_.fmin, mel_.fmax,
                 sample_rate_, mel_.duplicate, mel_.mel_bank_mode, mel_.norm, true, false, true);
  mel.Process(samples, static_cast<int>(n));
  const MatrixFloat& features = mel.Output();
  const int frames = static_cast<int>(features.NumRows());
  const int bands = static_cast<int>(features.NumCols());
  // The network input has frames as its last axis, so the matrix is transposed: with 100 frames,
  // band 2 of frame 5 goes to index 205.
  std::vector<float> buffer(static_cast<size_t>(frames) * bands);
  for (int m = 0; m < bands; ++m) {
    for (int t = 0; t < frames; ++t)
      buffer[static_cast<size_t>(m) * frames + t] = features.At(t, m);
  }
  // A network of fixed length runs the frames in chunks of its own length;
  // the chunks' probabilities, one a frame, join in order.
  ChunkedAnswer runs;
  const int status = ForwardChunked(
      decoder_.get(),
      NamedTensor(input_node_name_, {input_dims_[0], input_dims_[1], frames}, buffer.data(), 0),
      2, {output_node_name_}, &runs);
  if (status != 0) return status;
  std::vector<float> probabilities;
  // The loop below reads mask[0] to mask[frames - 1], and the mask is as long as the
  // probabilities, so a short answer has to stop here.
  if (!JoinRuns(runs, 0, static_cast<size_t>(frames), &probabilities)) {
    KIVO_LOG(kLogError) << "network output " << output_node_name_ << " holds "
                        << probabilities.size() << " probabilities for " << frames
                        << " frames.\n";
    return kDecoderForwardFailed;
  }
  std::vector<float> mask;
  PostProcess(probabilities, &mask, context);

  const cJSON* params = context != nullptr ? context->params().get() : nullptr;
  const cJSON* trim =
      params != nullptr ? cJSON_GetObjectItemCaseSensitive(params, "trim_speech") : nullptr;
  const bool boundaries = trim != nullptr && !cJSON_IsNull(trim) && !cJSON_IsTrue(trim);

  std::vector<float> answer;
  const int half = fft_len_ / 2;
  for (int i = 0; i < frames; ++i) {
    if (boundaries) {
      // Starts and ends are pushed in turn, two values per stretch, even for a single frame, which
      // passes both tests. With the defaults, frames 10 to 19 give 1400 and 3000.
      if (mask[i] == 0.0f) continue;
      if (i == 0 || mask[i - 1] == 0.0f) {
        answer.push_back(static_cast<float>(i) * static_cast<float>(frame_shift_) -
                         static_cast<float>(half));
      }
      if (i == frames - 1 || mask[i + 1] == 0.0f) {
        answer.push_back(static_cast<float>(i + 1) * static_cast<float>(frame_shift_) -
                         static_cast<float>(half));
      }
    } else if (mask[i] > 0.0f) {
      // A speech frame gives its own hop, not its whole window, so neighbours never copy a sample
      // twice. The end is clipped to the recording: with 1000 samples and a shift of 160, frame 6
      // copies samples 960 to 999, and a frame starting at or past the end copies nothing.
      const int64_t from = int64_t{i} * frame_shift_;
      const int64_t to = std::min<int64_t>(from + frame_shift_, n);
      if (from < to) answer.insert(answer.end(), samples + from, samples + to);
    }
  }
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(answer.size())}), 0,
                        answer.empty() ? nullptr : answer.data());
  return 0;
}

}  // namespace kivo
