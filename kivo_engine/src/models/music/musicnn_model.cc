/*
 * Turns mono samples into mel frames, cuts the frames into equal chunks, runs the chunks through
 * the network as one batch and averages each output over them. The constructor and Init are two
 * ways of filling the same frame, mel and chunk settings, which Forward then reads. Forward builds
 * a new extractor for each call, so no audio carries over from one call to the next.
 */
#include "kivo_engine/src/models/music/musicnn_model.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/music/music_input.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// The rate the timing line assumes, whatever the model's own.
constexpr double kTimingRate = 16000.0;

// Multiplying a natural logarithm by 1 / ln 10 gives the base 10 logarithm: ln 100 = 4.605 becomes
// 2.
const float kLog10Alpha = static_cast<float>(1.0 / std::log(10.0));

}  // namespace

MusiCNNModel::MusiCNNModel(const std::string& model_path, int fft_len, int pad_type,
                           int frame_shift, int window_len, int window_type, int sample_rate,
                           int mel_dim, float fmin, float fmax, float max_value, float alpha,
                           float beta, double epsilon, bool duplicate, int chunk_size,
                           const std::string& input_node_name, const std::string& output_node_name,
                           int /*network_variant*/, bool /*flag*/)
    : frame_{fft_len, frame_shift, window_len, pad_type, window_type, sample_rate},
      mel_{mel_dim,   max_value, alpha, beta, epsilon, fmin, fmax,
           duplicate, 0,         true,  true, false,   true},
      chunk_size_(chunk_size),
      input_node_name_(input_node_name),
      output_node_name_(output_node_name) {
  LoadModelFile(model_path);
}

int MusiCNNModel::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return 0;
  const ParamParser& p = *params_;
  frame_.fft_len = p.GetInt("fft_len", 512);
  frame_.pad_type = p.GetInt("pad_type", 1);
  frame_.frame_shift = p.GetInt("frame_shift", 256);
  // Takes the fft_len read above as its default, so the two reads cannot change places.
  frame_.window_len = p.GetInt("window_len", frame_.fft_len);
  frame_.window_type = p.GetInt("window_type", 1);
  frame_.sample_rate = p.GetInt("sample_rate", 16000);
  mel_.mel_dim = p.GetInt("mel_dim", 96);
  mel_.fmin = p.GetFloat("fmin", 0.0f);
  mel_.fmax = p.GetFloat("fmax", 0.0f);
  mel_.max_value = p.GetFloat("max_value", 1e-10f);
  mel_.alpha = p.GetFloat("alpha", kLog10Alpha);
  mel_.beta = p.GetFloat("beta", 10000.0f);
  mel_.epsilon = p.GetFloat("epsilon", 1e-4f);
  mel_.duplicate = p.GetBool("duplicate", true);
  chunk_size_ = p.GetInt("chunk_size", 187);
  input_node_name_ = p.GetString("input_node_name", "");
  output_node_name_ = p.GetString("output_node_name", "");
  // All chunks go to the network at once; a short input is padded to one.
  return SettingsBounds("MusiCNNModel")
      .Frame(frame_.fft_len, frame_.window_len, frame_.frame_shift, mel_.mel_dim)
      .AtMost("chunk_size", chunk_size_, model_bounds::kMaxChunkFrames)
      .AtMost("chunk_size x mel_dim", int64_t{chunk_size_} * mel_.mel_dim,
              model_bounds::kMaxNetworkValues)
      .Status();
}

int MusiCNNModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                          BaseContext* /*context*/) {
  const int opening = CheckForward(inputs, EmptyInputMessage());
  if (opening != 0) return opening;
  // The chunk count below divides by chunk_size_, and the constructor stores whatever it is given,
  // so a zero has to stop here.
  if (chunk_size_ < 1) {
    KIVO_LOG(kLogError) << "Invalid chunk size: " << chunk_size_ << ".\n";
    return kMusicBadRequest;
  }
  MusicSamples samples;
  if (!ReadMusicSamples(inputs[0], &samples)) return kMusicNoEnoughAudio;
  const std::clock_t start = std::clock();

  MatrixFloat mel;
  {
    // The extractor lives only inside this block, so it is destroyed before the network runs.
    MelFeature feature(frame_.fft_len, frame_.frame_shift, frame_.window_len, frame_.pad_type,
                       frame_.window_type, mel_.mel_dim, mel_.max_value, mel_.alpha, mel_.beta,
                       mel_.epsilon, mel_.fmin, mel_.fmax, frame_.sample_rate, mel_.duplicate, 0,
                       true, true, false, true, false);
    feature.Process(samples.data, samples.count);
    mel = feature.GetOutput();
  }
  const int64_t rows = mel.NumRows();
  const int64_t bands = mel.NumCols();
  // No frame would leave no chunk to average over.
  if (rows == 0 || bands == 0) {
    KIVO_LOG(kLogError) << "No mel outputs.\n";
    return kMusicNoEnoughAudio;
  }
  const int64_t size = chunk_size_;
  // Integer division rounds toward zero: with chunks of 187, 400 frames give 213 / 187 + 1 = 2
  // chunks and the last 26 frames are not sent, while 100 frames give -87 / 187 + 1 = 1.
  const int64_t chunks = (rows - size) / size + 1;
  // Fewer frames than one chunk: the chunk is completed with zeros.
  std::vector<float> batch(static_cast<size_t>(std::max(rows, chunks * size) * bands), 0.0f);
  // Writes all the rows, which is why the buffer is sized by the larger of the two counts: 400
  // rows need room for 400, although the network is told of 2 x 187 = 374.
  mel.WriteToBuffer(batch.data());
  mel.Release();

  std::vector<std::vector<float>> answer;
  const int status = CallNetworkJoined(input_node_name_, batch.data(), {chunks, size, bands}, 0,
                                       {output_node_name_}, &answer);
  std::vector<std::vector<float>> means;
  if (status == 0) {
    for (const std::vector<float>& values : answer) {
      // The values of one chunk lie together: 100 values from 2 chunks are 50 per chunk, and the
      // mean at index 3 is taken from values 3 and 53.
      const int64_t per_chunk = static_cast<int64_t>(values.size()) / chunks;
      std::vector<float> mean(static_cast<size_t>(per_chunk), 0.0f);
      for (int64_t j = 0; j < per_chunk; ++j) {
        float sum = 0.0f;
        for (int64_t k = 0; k < chunks; ++k) sum += values[static_cast<size_t>(k * per_chunk + j)];
        mean[static_cast<size_t>(j)] = sum / static_cast<float>(chunks);
      }
      means.push_back(std::move(mean));
    }
  }
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  // std::clock counts processor time, not elapsed time. 0.5 s spent on 160000 samples prints 0.05,
  // and the test keeps an empty input from dividing by zero.
  if (samples.count > 0)
    KIVO_LOG(kLogInfo) << "musicnn rtf: " << seconds / samples.count * kTimingRate << "s.\n";

  // The list is first touched here, so the earlier returns leave it as the caller passed it.
  outputs->clear();
  for (const std::vector<float>& mean : means) {
    outputs->emplace_back(TensorDims::FromVector({static_cast<int64_t>(mean.size())}), 0,
                          mean.data());
  }
  return status;
}

}  // namespace kivo
