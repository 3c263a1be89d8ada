/*
 * Rates a recording with a single float: the samples are cut into equal segments, each becomes a
 * mel spectrogram and goes through the network, and the first output values are averaged. Init
 * reads the settings into members and ends with a bounds check, and Forward only reads those
 * members, so Init has to come first. Within Forward the segment count is settled before any
 * spectrogram is computed, and outputs is rewritten only after the last segment has succeeded.
 */
#include "kivo_engine/src/models/music/reverb_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivo_engine/src/audio/mel_feature.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/models/music/music_input.h"
#include "kivo_engine/src/models/settings_bounds.h"

namespace kivo {
namespace {

// 10 / ln 10: decibels of power.
const float kDecibelAlpha = static_cast<float>(10.0 / std::log(10.0));

}  // namespace

int ReverbModel::Init(const SubmodelPack& pack) {
  int status = 0;
  if (!InitBase(pack, &status)) return 0;
  const ParamParser& p = *params_;
  audio_chunk_size_ = p.GetInt("audio_chunk_size", 30);
  min_audio_chunk_size_ = p.GetInt("min_audio_chunk_size", 4);
  input_node_name_ = p.GetString("input_node_name", "audio_spec_input");
  output_node_name_ = p.GetString("output_node_name", "output");
  frame_.fft_len = p.GetInt("fft_len", 1024);
  frame_.frame_shift = p.GetInt("frame_shift", 512);
  frame_.window_len = p.GetInt("window_len", 1024);
  frame_.pad_type = p.GetInt("pad_type", 1);
  frame_.window_type = p.GetInt("window_type", 1);
  frame_.sample_rate = p.GetInt("sample_rate", 22050);
  mel_.mel_dim = p.GetInt("mel_dim", 128);
  mel_.norm = p.GetBool("norm", false);
  mel_.mel_bank_mode = p.GetInt("bank_mode", 1);
  mel_.fmin = p.GetFloat("fmin", 0.0f);
  mel_.fmax = p.GetFloat("fmax", 11025.0f);
  mel_.duplicate = p.GetBool("duplicate", true);
  mel_.max_value = p.GetFloat("max_value", 1e-10f);
  mel_.alpha = p.GetFloat("alpha", kDecibelAlpha);
  mel_.beta = p.GetFloat("beta", 1.0f);
  mel_.epsilon = p.GetFloat("epsilon", 0.0f);
  // Each segment is one network run over its frames; a short input is
  // repeated to a whole segment.
  const int64_t segment = int64_t{audio_chunk_size_} * frame_.sample_rate;
  // Estimates the network input for the bounds check. With the defaults a segment has 30 x 22050 =
  // 661500 samples, so 661500 / 512 + 1 = 1292 frames and 1292 x 128 = 165376 values. The guard
  // keeps a zero shift from dividing.
  const int64_t frames = frame_.frame_shift > 0 ? segment / frame_.frame_shift + 1 : 0;
  const int64_t values = model_bounds::Product({frames, mel_.mel_dim});
  return SettingsBounds("ReverbModel")
      .Frame(frame_.fft_len, frame_.window_len, frame_.frame_shift, mel_.mel_dim)
      .SampleRate(frame_.sample_rate)
      .AtMost("audio_chunk_size x sample_rate", segment, model_bounds::kMaxSegmentSamples)
      .Runs("segment frames x mel_dim", values, "audio_chunk_size x sample_rate",
            segment)
      .Status();
}

int ReverbModel::Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
                         BaseContext* /*context*/) {
  const int opening = CheckForward(inputs, EmptyInputMessage());
  if (opening != 0) return opening;
  MusicSamples samples;
  if (!ReadMusicSamples(inputs[0], &samples)) return kMusicNoEnoughAudio;
  // A segment must hold samples, and its length must fit the front end.
  const int64_t segment = int64_t{audio_chunk_size_} * frame_.sample_rate;
  // Both settings are divisors below, and feature.Process takes the length as an int. The product
  // is formed in 64 bits, so an oversized one is still seen here.
  if (audio_chunk_size_ < 1 || frame_.sample_rate < 1 ||
      segment > std::numeric_limits<int>::max()) {
    KIVO_LOG(kLogError) << "Invalid segment of " << audio_chunk_size_ << " s at "
                        << frame_.sample_rate << " Hz.\n";
    return kMusicBadRequest;
  }
  const int64_t n = samples.count;
  const double seconds = static_cast<double>(n) / frame_.sample_rate;
  int64_t count = static_cast<int64_t>(std::trunc(seconds / audio_chunk_size_));
  // The remainder must be strictly longer than the minimum to count. With 30 and 4, an input of 65
  // s gives three segments, one of 64 s gives two and drops its last 4 s, and one of exactly 4 s
  // gives none and fails below.
  if (seconds - static_cast<double>(count) * audio_chunk_size_ > min_audio_chunk_size_) ++count;
  // A negative minimum would add a segment that starts past the input.
  count = std::min(count, (n + segment - 1) / segment);
  if (count < 1) {
    KIVO_LOG(kLogError) << "No enough audio length.\n";
    return kMusicNoEnoughAudio;
  }

  MelFeature feature(frame_.fft_len, frame_.frame_shift, frame_.window_len, frame_.pad_type,
                     frame_.window_type, frame_.sample_rate, mel_);
  const std::vector<std::string> names = {output_node_name_};
  std::vector<float> filled;
  std::vector<float> spectrogram;
  std::vector<std::vector<float>> answer;
  double sum = 0.0;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t start = i * segment;
    const float* at = samples.data + start;
    // An exact fit also takes this path, where rest equals segment and the copy is unchanged. The
    // cap on count keeps start below n, so rest is at least 1 and the modulo is valid. A 5 s
    // remainder of 110250 samples is repeated six times to fill 661500.
    if (start + segment >= n) {
      // The remainder repeated to a whole segment.
      const int64_t rest = n - start;
      filled.resize(static_cast<size_t>(segment));
      for (int64_t j = 0; j < segment; ++j) filled[static_cast<size_t>(j)] = at[j % rest];
      at = filled.data();
    }
    feature.Reset();
    feature.Process(at, static_cast<int>(segment));
    const MatrixFloat& mel = feature.Output();
    const int64_t rows = mel.NumRows();
    const int64_t bands = mel.NumCols();
    if (rows == 0 || bands == 0) {
      KIVO_LOG(kLogError) << "No mel outputs.\n";
      return kMusicNoEnoughAudio;
    }
    // Band after band: the column-major matrix as it is stored.
    spectrogram.resize(static_cast<size_t>(rows * bands));
    // Frame r of band b lands at b * rows + r, which matches the shape {1, 1, bands, rows} passed
    // to the network.
    for (int64_t b = 0; b < bands; ++b) {
      const float* column = mel.ColumnPtr(b);
      std::copy(column, column + rows, spectrogram.begin() + b * rows);
    }
    const int status =
        CallNetwork(input_node_name_, spectrogram.data(), {1, 1, bands, rows}, names, &answer);
    if (status != 0) return status;
    if (answer.empty() || answer[0].empty()) {
      KIVO_LOG(kLogError) << "Invalid output length: 0, expected at least one value.\n";
      return kMusicBadOutputLength;
    }
    sum += answer[0][0];
  }
  // A short last segment filled by repetition weighs as much as a full one in this mean.
  float rating = static_cast<float>(sum);
  if (count > 1) rating = static_cast<float>(sum / static_cast<double>(count));
  outputs->clear();
  outputs->emplace_back(TensorDims::FromVector({1}), 0, &rating);
  return 0;
}

}  // namespace kivo
