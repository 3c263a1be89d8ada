// Produces a decimated copy of a block through a short low-pass kernel
// (factor 2 or 4), or a plain copy; no history is kept between calls.
#pragma once

#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

class DecimatingFIR {
 public:
  // 2 and 4 decimate by that factor; 1 copies; anything else keeps factor 1
  // with a one-tap kernel.
  void setFactorType(int type);
  // Clears the output, then filters only where the whole kernel fits in the
  // input; outputs past outputCount are never written.
  void process(const float* input, float* output, int inputCount, int outputCount) const;
  int getFactor() const { return factor; }

 private:
  int type = 1;
  std::vector<float> kernel{1.0f};
  int factor = 1;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
