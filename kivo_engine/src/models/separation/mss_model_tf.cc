/*
 * Separates a stereo mixture with a network that sees each chunk twice, as spectral magnitudes and
 * as the waveform frames behind them. Both ways of setting up the model store everything first and
 * then let Usable() check the chunk size and the two input shapes against each other. Forward
 * analyses the mixture, feeds the pairs to the decoder chunk by chunk, synthesises the result and
 * logs how long each stage took.
 */
#include "kivo_engine/src/models/separation/mss_model_tf.h"

#include "kivo_engine/src/audio/mss_feature.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/param_parser.h"

namespace kivo {
namespace {

constexpr SeparationLayout kLayout = SeparationLayout::kFrameBinChannel;

}  // namespace

MssModelTf::MssModelTf(const std::string& model_path, int fft_len, int frame_shift, int window_len,
                       int pad_type, int window_type, int chunk_size,
                       const std::vector<int32_t>& input_dims,
                       const std::vector<int32_t>& input_wav_dims,
                       const std::string& input_node_name, const std::string& input_node_wav_name,
                       const std::string& output_node_name) {
  if (!LoadModelFile(model_path)) return;
  StoreSettings(fft_len, frame_shift, window_len, pad_type, window_type, chunk_size, input_dims);
  // Copied by range because the element types differ: the argument holds 32-bit dims, the member
  // 64-bit ones.
  input_wav_dims_.assign(input_wav_dims.begin(), input_wav_dims.end());
  input_node_name_ = input_node_name;
  input_node_wav_name_ = input_node_wav_name;
  output_node_name_ = output_node_name;
  // Comes after all the assignments, since Usable() reads the stored settings and both lists of
  // dims.
  usable_ = Usable();
  if (!usable_) decoder_.reset();
}

int MssModelTf::Init(const SubmodelPack& pack) {
  int status = 0;
  usable_ = false;
  if (!InitBase(pack, &status)) return 0;
  ReadSettings({2048, 512, 2048, 0, 3, 256});
  input_wav_dims_ = params_->GetVector<int64_t>("input_wav_dims");
  input_node_name_ = params_->GetString("input_node_name", "");
  input_node_wav_name_ = params_->GetString("input_node_wav_name", "");
  output_node_name_ = params_->GetString("output_node_name", "");
  usable_ = Usable();
  return usable_ ? 0 : kMusicBadRequest;
}

bool MssModelTf::Usable() const {
  const SeparationSettings& s = settings_;
  // Tested ahead of the rest because the waveform feature has a fixed chunk size of its own, which
  // no parameter can change.
  if (s.chunk_size != MusicSourceSeparationFeature::kChunkSize) {
    KIVO_LOG(kLogError) << "Invalid chunk_size " << s.chunk_size << ", required "
                        << MusicSourceSeparationFeature::kChunkSize
                        << " (the waveform frames come in chunks of that many).\n";
    return false;
  }
  // With fft_len 2048 the magnitudes need 256 * 1024 * 2 = 524288 values and the waveform 256 *
  // 2048 * 2 = 1048576. A waveform frame counts fft_len samples per channel, not window_len.
  return SeparationSettingsUsable(s) &&
         DimsHold(input_dims_, int64_t{s.chunk_size} * SeparationNetBins(kLayout, s.fft_len) * 2,
                  "input_dims") &&
         DimsHold(input_wav_dims_, int64_t{s.chunk_size} * s.fft_len * 2, "input_wav_dims");
}

int MssModelTf::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                        BaseContext* /*context*/) {
  const int checked = CheckForward(inputs, EmptyInputMessage());
  if (checked != 0) return checked;
  if (CheckUsable() != 0) return kMusicBadRequest;
  // Started after the checks, so the time they take is not part of the first stage.
  TimeProfiler profiler;
  const float* samples = nullptr;
  int n = 0;
  if (!Mixture(inputs[0], 2, &samples, &n)) return kMusicNoEnoughAudio;

  // Each chunk's waveform frames come with its magnitudes, the two
  // channels interleaved.
  SeparationFrontEnd front(settings_, kLayout, true);
  int status = front.Analyse(samples, n, 2);
  if (status != 0) return status;
  // An anchor names the stretch that ends at it: this one covers fetching the mixture and its
  // analysis, while the shapes and names prepared below fall under "inference".
  profiler.AddAnchor("construct input and output");

  const std::vector<int64_t> shape = NetShape(input_dims_);
  const std::vector<int64_t> wave_shape = NetShape(input_wav_dims_);
  const std::vector<std::string> output_names{output_node_name_};
  // Made once outside the loop; each chunk overwrites both entries, magnitudes first and waveform
  // second.
  std::vector<NamedTensor> in(2);
  status = front.RunChunks(
      [&](int, const float* block, const float* wave, std::vector<std::vector<float>>* answer) {
        in[0] = NamedTensor(input_node_name_, shape, block, 0);
        in[1] = NamedTensor(input_node_wav_name_, wave_shape, wave, 0);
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
