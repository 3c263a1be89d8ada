/*
 * Gives the separation models their stored settings, shape checks and view of the mixture.
 * Settings arrive from parameters or directly from a constructor, and both routes end in the same
 * two members. A derived model judges them, partly through DimsHold, and records the verdict in
 * usable_, which CheckUsable turns into a status at run time.
 */
#include "kivo_engine/src/models/separation/separation_model.h"

#include <sstream>

#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/param_parser.h"

namespace kivo {

void SeparationModel::ReadSettings(const SeparationSettings& d) {
  const ParamParser& p = *params_;
  settings_.fft_len = p.GetInt("fft_len", d.fft_len);
  settings_.pad_type = p.GetInt("pad_type", d.pad_type);
  settings_.frame_shift = p.GetInt("frame_shift", d.frame_shift);
  settings_.window_len = p.GetInt("window_len", d.window_len);
  // Resolved here, after fft_len is known, so that later code sees the real window length.
  if (settings_.window_len == 0) settings_.window_len = settings_.fft_len;
  settings_.window_type = p.GetInt("window_type", d.window_type);
  settings_.chunk_size = p.GetInt("chunk_size", d.chunk_size);
  input_dims_ = p.GetVector<int64_t>("input_dims");
}

void SeparationModel::StoreSettings(int fft_len, int frame_shift, int window_len, int pad_type,
                                    int window_type, int chunk_size,
                                    const std::vector<int32_t>& input_dims) {
  settings_ = {fft_len,  frame_shift, window_len == 0 ? fft_len : window_len,
               pad_type, window_type, chunk_size};
  input_dims_.assign(input_dims.begin(), input_dims.end());
}

// Dividing before multiplying keeps the product from ever passing count, so it cannot overflow.
// For a count of 617050, dims 2 301 1025 run through 2, 602 and 617050 and hold; with 1026 last,
// 602 exceeds 617050 / 1026 = 601 and they fail. Negative dims are refused at once, as a pair of
// them could otherwise multiply to the right count. An empty list counts as 1.
bool SeparationModel::DimsHold(const std::vector<int64_t>& dims, int64_t count, const char* key) {
  int64_t product = 1;
  bool fits = true;
  for (int64_t d : dims) {
    if (d < 0 || (d != 0 && product > count / d)) {
      fits = false;
      break;
    }
    product *= d;
  }
  if (fits && product == count) return true;
  std::ostringstream text;
  for (size_t i = 0; i < dims.size(); ++i) text << (i == 0 ? "" : " ") << dims[i];
  KIVO_LOG(kLogError) << "Invalid " << key << " \"" << text.str() << "\": a chunk holds " << count
                      << " values.\n";
  return false;
}

std::vector<int64_t> SeparationModel::NetShape(const std::vector<int64_t>& dims) {
  std::vector<int64_t> shape{1};
  shape.insert(shape.end(), dims.begin(), dims.end());
  return shape;
}

// A stereo input of 11 values gives n = 5, and the second channel starts at value 5.
bool SeparationModel::Mixture(const Tensor& input, int channels, const float** samples, int* n) {
  int count = 0;
  if (!AudioOf(input, samples, &count)) return false;
  *n = channels == 2 ? count / 2 : count;
  return true;
}

int SeparationModel::CheckUsable() const {
  if (usable_) return 0;
  KIVO_LOG(kLogError) << "The model's settings cannot separate (refused at Init).\n";
  return kMusicBadRequest;
}

void SeparationModel::LogDurations(const TimeProfiler& profiler) {
  std::ostringstream durations;
  profiler.PrintDurations(durations);
  KIVO_LOG(kLogInfo) << durations.str();
}

}  // namespace kivo
