/*
 * Estimates a tempo from audio: the samples become a mel matrix, the matrix is cut into windows of
 * frames, and the network scores each window. The scores are averaged over the windows, and the
 * index of the highest one plus kTempoOffset is the single output value. Init reads the framing,
 * window and node settings that Forward depends on, so it has to run first.
 */
#include "kivo_engine/src/models/music/bpm_model.h"

#include <algorithm>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/music/music_input.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {

int BPMModel::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return 0;
  // Read only after InitBase has answered true.
  const ParamParser& p = *params_;
  chunk_size_ = p.GetInt("chunk_size", 256);
  chunk_shift_ = p.GetInt("chunk_shift", 128);
  input_node_name_ = p.GetString("input_node_name", "input_2:0");
  output_node_name_ = p.GetString("output_node_name", "dense_6/Softmax:0");
  frame_.fft_len = p.GetInt("fft_len", 1024);
  frame_.frame_shift = p.GetInt("frame_shift", 512);
  frame_.window_len = p.GetInt("window_len", 1024);
  frame_.pad_type = p.GetInt("pad_type", 1);
  frame_.window_type = p.GetInt("window_type", 1);
  frame_.sample_rate = p.GetInt("sample_rate", 11025);
  mel_.mel_dim = p.GetInt("mel_dim", 40);
  mel_.fmin = p.GetFloat("fmin", 20.0f);
  mel_.fmax = p.GetFloat("fmax", 5000.0f);
  mel_.mel_use_log = p.GetBool("use_log", false);
  // The products are formed in 64 bits, so two large settings cannot overflow before the bounds
  // see them.
  return SettingsBounds("BPMModel")
      .Frame(frame_.fft_len, frame_.window_len, frame_.frame_shift, mel_.mel_dim)
      .AtMost("chunk_size", chunk_size_, model_bounds::kMaxChunkFrames)
      .Runs("chunk_size x mel_dim", int64_t{chunk_size_} * mel_.mel_dim,
            "chunk_shift x frame_shift", int64_t{chunk_shift_} * frame_.frame_shift)
      .Status();
}

int BPMModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                      BaseContext* /*context*/) {
  const int opening = CheckForward(inputs, EmptyInputMessage());
  if (opening != 0) return opening;
  // Windows of no frames or a step of none would never advance.
  if (chunk_size_ < 1 || chunk_shift_ < 1) {
    KIVO_LOG(kLogError) << "Invalid chunk size " << chunk_size_ << " or shift " << chunk_shift_
                        << ".\n";
    return kMusicBadRequest;
  }
  MusicSamples samples;
  if (!ReadMusicSamples(inputs[0], &samples)) return kMusicNoEnoughAudio;

  MatrixFloat mel;
  {
    // The inner block destroys the extractor before the network runs; only the matrix is used from
    // there on.
    MelFeature feature(frame_.fft_len, frame_.frame_shift, frame_.window_len, frame_.pad_type,
                       frame_.window_type, frame_.sample_rate, mel_);
    feature.Process(samples.data, samples.count);
    mel = feature.GetOutput();
  }
  const int64_t rows = mel.NumRows();
  const int64_t bands = mel.NumCols();
  if (rows == 0 || bands == 0) {
    KIVO_LOG(kLogError) << "No mel outputs.\n";
    return kMusicNoEnoughAudio;
  }
  const int64_t size = chunk_size_;
  const int64_t shift = chunk_shift_;
  // With 600 rows, size 256 and shift 128 this gives 344 / 128 + 1 = 3 windows, which cover 2 x
  // 128 + 256 = 512 frames; the last 88 are not scored. Input of at most one window's length gives
  // a single window.
  const int64_t windows = size < rows ? (rows - size) / shift + 1 : 1;
  const int64_t covered = std::min(rows, (windows - 1) * shift + size);

  // The largest value the windows see scales every value; a silent input
  // keeps its zeros instead of dividing by 0.
  float peak = mel.At(0, 0);
  // Only covered frames are searched, so a loud tail that no window reads cannot scale down the
  // rest.
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t f = 0; f < covered; ++f) peak = std::max(peak, mel.At(f, b));
  }
  if (peak == 0.0f) peak = 1.0f;

  // One buffer serves all windows, hence the refill with zeros at the start of each round.
  std::vector<float> window(static_cast<size_t>(size * bands));
  std::vector<float> scores;
  std::vector<std::vector<float>> answer;
  const std::vector<std::string> names = {output_node_name_};
  for (int64_t k = 0; k < windows; ++k) {
    // Band after band, each band's frames together; frames past the end
    // stay zero.
    std::fill(window.begin(), window.end(), 0.0f);
    const int64_t first = k * shift;
    // Falls below size only when there is a single window; with more, the window count keeps each
    // one inside the matrix.
    const int64_t frames = std::min(size, rows - first);
    for (int64_t b = 0; b < bands; ++b) {
      const float* column = mel.ColumnPtr(b) + first;
      // Band b starts at b x size, matching the {1, bands, size, 1} shape: with size 256, frame 5
      // of band 2 lands at 517.
      float* out = window.data() + b * size;
      for (int64_t l = 0; l < frames; ++l) out[l] = column[l] / peak;
    }
    const int status =
        CallNetwork(input_node_name_, window.data(), {1, bands, size, 1}, names, &answer);
    if (status != 0) return status;
    const size_t got = answer.empty() ? 0 : answer[0].size();
    // The first window fixes the number of scores, and each later one must return as many for the
    // sums to line up.
    if (k == 0) scores.assign(got, 0.0f);
    if (got == 0 || got != scores.size()) {
      KIVO_LOG(kLogError) << "Invalid output length: " << got << ", expected "
                          << (k == 0 ? std::string("at least one score")
                                     : std::to_string(scores.size()))
                          << ".\n";
      return kMusicBadOutputLength;
    }
    for (size_t i = 0; i < got; ++i) scores[i] += answer[0][i];
  }
  if (windows > 1) {
    for (float& s : scores) s /= static_cast<float>(windows);
  }
  size_t best = 0;
  for (size_t i = 1; i < scores.size(); ++i) {
    // The strict comparison keeps the lowest index when scores tie.
    if (scores[i] > scores[best]) best = i;
  }
  const float tempo = static_cast<float>(best + kTempoOffset);
  // Cleared only now, so a call that fails earlier leaves the caller's outputs as they were.
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({1}), 0, &tempo);
  return 0;
}

}  // namespace kivo
