/*
 * Sets up a source-separation network from a model package or a bare model file and runs it on one
 * mixture per call. Both kinds of setup end in the same settings check, whose verdict is kept in
 * usable_ and asked for again at each run. A run counts the mixture's frames, builds the optional
 * condition, then gives the front end a callback that wraps a chunk's block in a named tensor for
 * the decoder. The output list is written only after the last chunk has succeeded.
 */
#include "kivo_engine/src/models/separation/mss_model_trt.h"

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/param_parser.h"
#include "kivo_engine/src/engine/base_context.h"

namespace kivo {
namespace {

// Usable() and Forward share this layout, so the size checked against input_dims is the size the
// front end builds. It keeps all fft_len / 2 + 1 bins: 1025 for an fft_len of 2048.
constexpr SeparationLayout kLayout = SeparationLayout::kChannelFrameBin;

bool ChannelsSupported(int channel_num) { return channel_num == 1 || channel_num == 2; }

// A condition is a handful of source weights; a length beyond this is a
// damaged model description, not a vector worth allocating per call.
constexpr int kMaxConditionDim = 65536;

}  // namespace

MssModelTrt::MssModelTrt(const std::string& model_path, int fft_len, int frame_shift,
                         int window_len, int pad_type, int window_type, int chunk_size,
                         const std::vector<int32_t>& input_dims,
                         const std::vector<std::string>& input_node_name,
                         const std::string& output_node_name) {
  // Returning here leaves usable_ at its default of false, so CheckUsable refuses the model.
  if (!LoadModelFile(model_path)) return;
  StoreSettings(fft_len, frame_shift, window_len, pad_type, window_type, chunk_size, input_dims);
  input_node_name_ = input_node_name;
  output_node_name_ = output_node_name;
  // Both values must be set before Usable() reads them: with two channels, input_dims has to
  // multiply to a stereo block.
  channel_num_ = 2;
  condition_dim_ = -1;
  usable_ = Usable();
  if (!usable_) decoder_.reset();
}

int MssModelTrt::Init(const SubmodelPack& pack) {
  int status = 0;
  // Cleared first, so that an Init that stops early cannot leave the verdict on earlier settings
  // standing.
  usable_ = false;
  if (!InitBase(pack, &status)) return 0;
  // The defaults follow the field order of SeparationSettings, which differs from the order in
  // which ReadSettings reads the keys.
  ReadSettings({2048, 441, 2048, 1, 1, 301});
  input_node_name_ = ReadNameList("input_node_name", {});
  output_node_name_ = params_->GetString("output_node_name", "");
  channel_num_ = params_->GetInt("channel_num", 2);
  condition_dim_ = params_->GetInt("condition_dim", -1);
  usable_ = Usable();
  return usable_ ? 0 : kMusicBadRequest;
}

// A negative condition_dim passes, since it only means that the model takes no condition;
// BuildCondition refuses it once a request asks for one. One input name is likewise enough here,
// and Forward looks for the second when a condition is present.
bool MssModelTrt::Usable() const {
  if (!ChannelsSupported(channel_num_)) {
    KIVO_LOG(kLogError) << "Invalid channel_num " << channel_num_ << ", required 1 or 2.\n";
    return false;
  }
  if (condition_dim_ > kMaxConditionDim) {
    KIVO_LOG(kLogError) << "Invalid condition_dim " << condition_dim_ << ", at most "
                        << kMaxConditionDim << ".\n";
    return false;
  }
  if (input_node_name_.empty()) {
    KIVO_LOG(kLogError) << "No input_node_name: the magnitude input needs a name.\n";
    return false;
  }
  // The order matters: the block size is computed only from settings that have passed. The
  // defaults in stereo need 301 x 1025 x 2 = 617050 values.
  return SeparationSettingsUsable(settings_) &&
         DimsHold(input_dims_,
                  int64_t{settings_.chunk_size} * SeparationNetBins(kLayout, settings_.fft_len) *
                      channel_num_,
                  "input_dims");
}

// A non-empty "condition_index" wins and "condition_value" is then not read. With condition_dim 4,
// indices {0, 2} give 1 0 1 0 and values {0.5, 0.25} give 0.5 0.25 0 0; a repeated index changes
// nothing. On success an empty *vec means that no condition was requested, because a requested one
// cannot pass with condition_dim 0. After -1, *vec may be partly filled and must not be used.
int MssModelTrt::BuildCondition(const JsonTree& params, int condition_dim,
                                std::vector<float>* vec) {
  vec->clear();
  const std::vector<int> index = JsonGetIntVector(params, "condition_index", {});
  if (!index.empty()) {
    if (condition_dim < 0) {
      KIVO_LOG(kLogError) << "Invalid index " << condition_dim << "\n";
      return -1;
    }
    vec->assign(static_cast<size_t>(condition_dim), 0.0f);
    for (int i : index) {
      if (i < 0) {
        KIVO_LOG(kLogError) << "Invalid index " << i << "\n";
        return -1;
      }
      if (i >= condition_dim) {
        KIVO_LOG(kLogError) << "Expect condition dims larger than condition index, "
                            << "but got " << condition_dim << " and " << i << "\n";
        return -1;
      }
      (*vec)[static_cast<size_t>(i)] = 1.0f;
    }
    return 0;
  }
  const std::vector<float> value = JsonGetFloatVector(params, "condition_value", {});
  if (value.empty()) return 0;
  // This has to come before the cast below, where a negative length would turn into a huge
  // unsigned one and pass the comparison.
  if (condition_dim < 0) {
    KIVO_LOG(kLogError) << "Invalid index " << condition_dim << "\n";
    return -1;
  }
  if (static_cast<size_t>(condition_dim) < value.size()) {
    KIVO_LOG(kLogError) << "Expect condition dims not less than condition values size,"
                        << " but got " << condition_dim << " and " << value.size() << "\n";
    return -1;
  }
  vec->assign(static_cast<size_t>(condition_dim), 0.0f);
  for (size_t i = 0; i < value.size(); ++i) {
    // NaN is not a weight either.
    if (!(value[i] >= 0.0f)) {
      KIVO_LOG(kLogError) << "Invalid value " << value[i] << "\n";
      return -1;
    }
    (*vec)[i] = value[i];
  }
  return 0;
}

int MssModelTrt::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                         BaseContext* context) {
  const int checked = CheckForward(inputs, EmptyInputMessage());
  if (checked != 0) return checked;
  if (!ChannelsSupported(channel_num_)) {
    KIVO_LOG(kLogError) << "Invalid channel_num " << channel_num_ << ", required 1 or 2.\n";
    return kMusicBadRequest;
  }
  if (CheckUsable() != 0) return kMusicBadRequest;
  TimeProfiler profiler;
  const float* samples = nullptr;
  int n = 0;
  if (!Mixture(inputs[0], channel_num_, &samples, &n)) return kMusicNoEnoughAudio;

  SeparationFrontEnd front(settings_, kLayout, false);
  int status = front.Analyse(samples, n, channel_num_);
  if (status != 0) return status;
  profiler.AddAnchor("construct input and output");

  // The condition is the same for every chunk: a bad one ends Forward
  // before the first network call.
  if (context == nullptr) {
    KIVO_LOG(kLogError) << "No request context.\n";
    return kMusicNoContext;
  }
  std::vector<float> condition;
  status = BuildCondition(context->params(), condition_dim_, &condition);
  if (status != 0) return status;
  // Keeps input_node_name_[1] below within the list.
  if (!condition.empty() && input_node_name_.size() < 2) {
    KIVO_LOG(kLogError) << "A condition was given, but input_node_name names no condition "
                        << "input.\n";
    return kMusicBadRequest;
  }

  // Input dims 2 301 1025 become the shape 1 2 301 1025, which describes exactly one block because
  // Usable() compared the two.
  const std::vector<int64_t> shape = NetShape(input_dims_);
  const std::vector<std::string> output_names{output_node_name_};
  // in[1] points into condition, which therefore has to stay alive and unresized until RunChunks
  // returns. It is set once, while in[0] is replaced for each chunk.
  std::vector<NamedTensor> in(condition.empty() ? 1 : 2);
  if (!condition.empty()) {
    in[1] = NamedTensor(input_node_name_[1], {1, condition_dim_}, condition.data(), 0);
  }
  // Capturing by reference is fine because RunChunks makes its calls before it returns. The
  // waveform argument is ignored: the front end was built without use_wav and passes null.
  status = front.RunChunks(
      [&](int, const float* block, const float*, std::vector<std::vector<float>>* answer) {
        in[0] = NamedTensor(input_node_name_[0], shape, block, 0);
        return decoder_->ForwardInto(in, output_names, answer);
      });
  if (status != 0) return status;
  // The chunks' analysis and overlap-add run inside the network loop:
  // "inference" times all three, "reconstruct" only the hand-over.
  profiler.AddAnchor("inference");
  front.Synthesise(outputs);
  profiler.AddAnchor("reconstruct");
  LogDurations(profiler);
  return 0;
}

}  // namespace kivo
