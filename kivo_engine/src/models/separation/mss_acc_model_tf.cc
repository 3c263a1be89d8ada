/*
 * Separates a stereo mixture with a network that takes one spectral input per chunk. The file
 * constructor and Init both store settings and node names first and then record the verdict of
 * Usable(), which Forward consults before touching the samples. Forward creates a front end for
 * the call, which analyses the mixture, passes each chunk through the network and synthesises the
 * output once all chunks have succeeded.
 */
#include "kivo_engine/src/models/separation/mss_acc_model_tf.h"

#include "kivo_engine/src/common/param_parser.h"

namespace kivo {
namespace {

// Shared by the size check in Usable() and the front end in Forward; the two must agree, or the
// accepted dims would not fit the blocks.
constexpr SeparationLayout kLayout = SeparationLayout::kBinFrameChannel;

}  // namespace

MssAccModelTf::MssAccModelTf(const std::string& model_path, int fft_len, int frame_shift,
                             int window_len, int pad_type, int window_type, int chunk_size,
                             const std::vector<int32_t>& input_dims,
                             const std::string& input_node_name,
                             const std::string& output_node_name) {
  if (!LoadModelFile(model_path)) return;
  StoreSettings(fft_len, frame_shift, window_len, pad_type, window_type, chunk_size, input_dims);
  input_node_name_ = input_node_name;
  output_node_name_ = output_node_name;
  usable_ = Usable();
  if (!usable_) decoder_.reset();
}

int MssAccModelTf::Init(const SubmodelPack& pack) {
  int status = 0;
  // Cleared before any return, so a repeated Init cannot keep the verdict on earlier settings.
  usable_ = false;
  if (!InitBase(pack, &status)) return 0;
  ReadSettings({2048, 512, 2048, 0, 3, 256});
  input_node_name_ = params_->GetString("input_node_name", "");
  output_node_name_ = params_->GetString("output_node_name", "");
  usable_ = Usable();
  return usable_ ? 0 : kMusicBadRequest;
}

// The frame settings come first, so the bin count is only taken from an accepted fft_len. With the
// defaults, input_dims must multiply to 256 * 1024 * 2 = 524288; the product is formed in 64 bits.
bool MssAccModelTf::Usable() const {
  return SeparationSettingsUsable(settings_) &&
         DimsHold(input_dims_,
                  int64_t{settings_.chunk_size} * SeparationNetBins(kLayout, settings_.fft_len) * 2,
                  "input_dims");
}

int MssAccModelTf::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                           BaseContext* /*context*/) {
  const int checked = CheckForward(inputs, EmptyInputMessage());
  if (checked != 0) return checked;
  if (CheckUsable() != 0) return kMusicBadRequest;
  const float* samples = nullptr;
  int n = 0;
  if (!Mixture(inputs[0], 2, &samples, &n)) return kMusicNoEnoughAudio;

  SeparationFrontEnd front(settings_, kLayout, false);
  int status = front.Analyse(samples, n, 2);
  if (status != 0) return status;
  const std::vector<int64_t> shape = NetShape(input_dims_);
  const std::vector<std::string> output_names{output_node_name_};
  // The front end was made without waveform frames, so the callback ignores that argument along
  // with the chunk index.
  status = front.RunChunks(
      [&](int, const float* block, const float*, std::vector<std::vector<float>>* answer) {
        return CallNetwork(input_node_name_, block, shape, output_names, answer);
      });
  if (status != 0) return status;
  front.Synthesise(outputs);
  return 0;
}

}  // namespace kivo
