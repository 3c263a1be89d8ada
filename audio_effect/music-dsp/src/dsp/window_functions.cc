/*
 * Makes window tables by evaluating a shape at i / n for each sample; a length of zero or less
 * gives an empty table.
 */
#include "music_dsp/dsp/window_functions.h"

#include <cmath>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kFourPi = 12.566371f;

template <typename F>
std::vector<float> makeWindow(int n, F shape) {
  std::vector<float> w(static_cast<std::size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    // The position never reaches 1, so the windows are periodic: a Hann window of 4 is 0, 0.5, 1,
    // 0.5. Copies shifted by half an even length then sum to 1, which suits the pitch shifter's
    // overlap-add.
    w[static_cast<std::size_t>(i)] = shape(static_cast<float>(i) / static_cast<float>(n));
  }
  return w;
}

}  // namespace

std::vector<float> rectangularWindow(int n) {
  return makeWindow(n, [](float) { return 1.0f; });
}

std::vector<float> hannWindow(int n) {
  return makeWindow(n, [](float x) { return 0.5f * (1.0f - std::cos(kTwoPi * x)); });
}

std::vector<float> hammingWindow(int n) {
  return makeWindow(n, [](float x) { return 0.54f - 0.46f * std::cos(kTwoPi * x); });
}

std::vector<float> blackmanWindow(int n) {
  return makeWindow(n, [](float x) {
    return 0.42f - 0.5f * std::cos(kTwoPi * x) + 0.08f * std::cos(kFourPi * x);
  });
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
