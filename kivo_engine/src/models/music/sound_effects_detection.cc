/*
 * Both ways of setting the model up, Init from a pack's keys and the file constructor from its
 * arguments, fill the same frame, mel and name members, which Forward later reads without changing
 * them. Forward checks those settings, widens a short clip, turns it into mel frames, copies them
 * into a zeroed buffer and runs the network once on it. Large intermediates are dropped as soon as
 * the next step has its own copy. The front end is built anew in each Forward, so no audio carries
 * over from one call to the next.
 */
#include "kivo_engine/src/models/music/sound_effects_detection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/model_container.h"
#include "kivo_engine/src/common/model_pack.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// Power in decibels from the natural logarithm, in single precision.
const float kDecibelAlpha = 10.0f / std::log(10.0f);

}  // namespace

SoundEffectsDetection::SoundEffectsDetection(
    const std::string& model_path, int fft_len, int frame_shift, int window_len, int pad_type,
    int window_type, int sample_rate, int mel_dim, int min_spec_len,
    const std::vector<std::string>& input_node_names,
    const std::vector<std::string>& output_node_names, float max_value, float alpha, float beta,
    float epsilon, float fmin, float fmax) {
  mel_.mel_dim = mel_dim;
  mel_.max_value = max_value;
  mel_.alpha = alpha;
  mel_.beta = beta;
  mel_.epsilon = epsilon;
  mel_.fmin = fmin;
  mel_.fmax = fmax;
  // The file holds a plain pack, not a sealed container.
  std::string text;
  // On this return and the next, the frame, min_spec_len and name members keep their defaults; the
  // mel values above are already stored.
  if (getFileString(model_path, &text) != 0) return;  // logged there
  const ModelPack pack(text);
  const SubmodelPack* model = pack.FindSubmodel("model");
  if (model == nullptr) {
    KIVO_LOG(kLogError) << "Model file " << model_path << " holds no \"model\" pack.\n";
    return;
  }
  // The qualified call runs the base initialisation and not this class's Init, so no key overrides
  // the constructor's arguments. Mel fields without an argument, such as hz_domain and norm, keep
  // the defaults of MelConfig.
  BasicSubmodel::Init(*model);
  // A window length of 0 stands for the whole fft_len.
  frame_ = FrameSettings{fft_len, frame_shift, window_len == 0 ? fft_len : window_len,
                         pad_type,  window_type, sample_rate};
  min_spec_len_ = min_spec_len;
  input_node_names_ = input_node_names;
  output_node_names_ = output_node_names;
}

int SoundEffectsDetection::Init(const SubmodelPack& pack) {
  int status = 0;
  // The base step has to come first because it provides params_, which is dereferenced right after
  // it.
  if (!InitBase(pack, &status)) return status;
  const ParamParser& p = *params_;
  frame_.fft_len = p.GetInt("fft_len", 1024);
  frame_.pad_type = p.GetInt("pad_type", 2);
  frame_.frame_shift = p.GetInt("frame_shift", 512);
  // The default is the fft_len just read, so that key must be read before this one: a pack that
  // sets only fft_len to 2048 also gets a window of 2048.
  frame_.window_len = p.GetInt("window_len", frame_.fft_len);
  frame_.window_type = p.GetInt("window_type", 1);
  frame_.sample_rate = p.GetInt("sample_rate", 22050);
  min_spec_len_ = p.GetInt("min_spec_len", 180);
  mel_.mel_dim = p.GetInt("mel_dim", 28);
  mel_.fmin = p.GetFloat("fmin", 0.0f);
  mel_.fmax = p.GetFloat("fmax", 11050.0f);
  mel_.max_value = p.GetFloat("max_value", 0.00001f);
  // The factor 10 / ln 10 is about 4.343, so a power of 100, whose natural logarithm is about
  // 4.605, becomes 20 decibels.
  mel_.alpha = p.GetFloat("alpha", kDecibelAlpha);
  mel_.beta = p.GetFloat("beta", 1.0f);
  mel_.epsilon = p.GetFloat("epsilon", 0.0f);
  mel_.duplicate = p.GetBool("duplicate", false);
  mel_.hz_domain = p.GetBool("hz_domain", true);
  mel_.clamp = p.GetBool("clamp", false);
  mel_.norm = p.GetBool("norm", true);
  mel_.mel_bank_mode = p.GetInt("mel_bank_mode", 0);
  input_node_names_ = ReadNameList("input_node_name", {kDefaultInputNode});
  output_node_names_ = ReadNameList("output_node_name", {"output"});
  // The frames up to min_spec_len are sent as zeros, whatever the input.
  return SettingsBounds("SoundEffectsDetection")
      .Frame(frame_.fft_len, frame_.window_len, frame_.frame_shift, mel_.mel_dim)
      .AtMost("min_spec_len", min_spec_len_, model_bounds::kMaxChunkFrames)
      .AtMost("min_spec_len x mel_dim", int64_t{min_spec_len_} * mel_.mel_dim,
              model_bounds::kMaxNetworkValues)
      .Status();
}

int SoundEffectsDetection::Forward(const std::vector<Tensor>& inputs,
                                   std::vector<Tensor>* outputs, BaseContext* /*context*/) {
  const int opening = CheckForward(inputs, EmptyInputMessage());
  if (opening != 0) return opening;
  // The constructors do not check these values, and Forward indexes the first input name and sizes
  // its buffer by mel_dim.
  if (input_node_names_.empty() || output_node_names_.empty() || mel_.mel_dim < 1) {
    KIVO_LOG(kLogError) << "Sound effects detection needs input and output names and a mel "
                           "dimension of at least 1.\n";
    return kMusicBadRequest;
  }
  const float* samples = nullptr;
  int n = 0;
  if (!AudioOf(inputs[0], &samples, &n)) return kMusicNoEnoughAudio;

  // A clip shorter than one window sits in the middle of a window of zeros.
  std::vector<float> padded;
  // The integer halving puts the odd zero at the end: 1001 samples in a window of 1024 get 11
  // zeros before them and 12 after. With no samples the window stays silent and the copy is
  // skipped.
  if (n < frame_.window_len) {
    padded.assign(static_cast<size_t>(frame_.window_len), 0.0f);
    if (n > 0) {
      std::memcpy(padded.data() + (frame_.window_len - n) / 2, samples, n * sizeof(float));
    }
    samples = padded.data();
    n = frame_.window_len;
  }

  MatrixFloat features;
  {
    // The inner scope destroys the front end before the network runs; only the feature matrix
    // outlives it.
    MelFeature mel(frame_.fft_len, frame_.frame_shift, frame_.window_len, frame_.pad_type,
                   frame_.window_type, frame_.sample_rate, mel_);
    mel.Process(samples, n);
    features = mel.GetOutput();
  }
  // Assigning an empty vector gives the memory back, which clear() need not do. For a padded clip,
  // samples dangles from here on and must not be read again.
  padded = std::vector<float>();
  const int64_t frames = features.NumRows();
  const int64_t dim = mel_.mel_dim;
  // The width is compared only when there are frames, since an empty matrix has no row to copy.
  if (frames > 0 && features.NumCols() != dim) {
    KIVO_LOG(kLogError) << "Mel features of width " << features.NumCols() << ", expected " << dim
                        << ".\n";
    return kMusicNoEnoughAudio;
  }
  // The real frames come first; the frames up to min_spec_len stay zero.
  const int64_t sent = std::max<int64_t>(frames, min_spec_len_);
  // Reached only when the clip gave no frame and min_spec_len is 0 or less, because a positive
  // minimum sends zero frames instead.
  if (sent < 1) {
    KIVO_LOG(kLogError) << "No mel outputs.\n";
    return kMusicNoEnoughAudio;
  }
  // With 100 real frames, a minimum of 180 and 28 bands this holds 5040 floats, of which the last
  // 80 x 28 = 2240 stay zero.
  std::vector<float> buffer(static_cast<size_t>(sent * dim), 0.0f);
  if (frames > 0) features.WriteToBuffer(buffer.data());
  features.Release();

  std::vector<std::vector<float>> answer;
  const int status =
      CallNetwork(input_node_names_[0], buffer.data(), {1, 1, sent, dim}, output_node_names_,
                  &answer);
  if (status != 0) return status;
  const std::vector<float> none;
  // A network that succeeds without any output yields a tensor of length 0 and not an error; the
  // named empty vector gives the reference something that lives long enough.
  const std::vector<float>& first = answer.empty() ? none : answer[0];
  // Cleared only after the last failing return, which is what keeps the caller's tensors intact on
  // errors.
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(first.size())}), 0,
                        first.data());
  return 0;
}

}  // namespace kivo
