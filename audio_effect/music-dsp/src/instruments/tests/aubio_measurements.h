// What the instrument tests measure with aubio (test-only): the median
// pitch of a stretch of audio and the onset times of a signal.
#pragma once

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace Testing {

// The median of aubio's yin over confident frames in [from, to), in Hz; 0
// when no frame is confident. Frames in the first 4096 samples are skipped
// while the analysis window fills.
inline double medianPitch(const std::vector<float>& x, std::size_t from, std::size_t to,
                          int rate) {
  constexpr uint_t kHop = 256;
  aubio_pitch_t* pitch = new_aubio_pitch("yin", 4096, kHop, static_cast<uint_t>(rate));
  aubio_pitch_set_unit(pitch, "Hz");
  fvec_t* in = new_fvec(kHop);
  fvec_t* out = new_fvec(1);
  std::vector<double> found;
  for (std::size_t offset = from; offset + kHop <= std::min(to, x.size()); offset += kHop) {
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(offset),
              x.begin() + static_cast<std::ptrdiff_t>(offset + kHop), in->data);
    aubio_pitch_do(pitch, in, out);
    if (offset >= from + 4096 && aubio_pitch_get_confidence(pitch) > 0.8f && out->data[0] > 40.0f) {
      found.push_back(out->data[0]);
    }
  }
  del_fvec(out);
  del_fvec(in);
  del_aubio_pitch(pitch);
  if (found.empty()) return 0.0;
  std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(found.size() / 2),
                   found.end());
  return found[found.size() / 2];
}

// Onsets found by aubio's default detector, in samples from the start.
inline std::vector<double> onsetTimes(const std::vector<float>& x, int rate) {
  constexpr uint_t kHop = 128;
  aubio_onset_t* onset = new_aubio_onset("default", 1024, kHop, static_cast<uint_t>(rate));
  aubio_onset_set_minioi_ms(onset, 100.0f);
  fvec_t* in = new_fvec(kHop);
  fvec_t* out = new_fvec(1);
  std::vector<double> found;
  for (std::size_t offset = 0; offset + kHop <= x.size(); offset += kHop) {
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(offset),
              x.begin() + static_cast<std::ptrdiff_t>(offset + kHop), in->data);
    aubio_onset_do(onset, in, out);
    if (out->data[0] != 0.0f) found.push_back(static_cast<double>(aubio_onset_get_last(onset)));
  }
  del_fvec(out);
  del_fvec(in);
  del_aubio_onset(onset);
  return found;
}

inline double cents(double a, double b) { return 1200.0 * std::log2(a / b); }

}  // namespace Testing
}  // namespace MusicDSP
}  // namespace Quillmar
