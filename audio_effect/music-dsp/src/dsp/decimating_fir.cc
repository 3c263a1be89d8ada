/*
 * Low-pass filters a block and keeps one result per factor inputs. The kernels sum to 1, so a
 * constant signal keeps its level.
 */
#include "music_dsp/dsp/decimating_fir.h"

#include <algorithm>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

void DecimatingFIR::setFactorType(int t) {
  type = t;
  factor = t == 2 ? 2 : (t == 4 ? 4 : 1);
  if (factor == 2) {
    kernel = {0.25f, 0.5f, 0.25f};
  } else if (factor == 4) {
    kernel = {0.02077521f, 0.13375424f, 0.34547055f, 0.34547055f, 0.13375424f, 0.02077521f};
  } else {
    kernel = {1.0f};
  }
}

void DecimatingFIR::process(const float* input, float* output, int inputCount,
                            int outputCount) const {
  for (int i = 0; i < outputCount; ++i) output[i] = 0.0f;
  if (type == 1) {
    std::copy_n(input, std::min(inputCount, outputCount), output);
    return;
  }
  const int taps = static_cast<int>(kernel.size());
  // Only full kernel spans are used: 8 inputs at factor 2 with 3 taps start at 0, 2 and 4, and a
  // fourth output stays zero.
  for (int d = 0; d < inputCount - taps + 1; d += factor) {
    // A caller's short output is not written past.
    if (d / factor >= outputCount) break;
    float sum = 0.0f;
    for (int k = 0; k < taps; ++k) sum += input[d + k] * kernel[k];
    output[d / factor] += sum;
  }
}

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
