// "PhasenModel": speech enhancement by a waveform-to-waveform network over a
// whole signal of any length (see PhasenModelUtility for the windowing).
// Forward answers one float tensor of shape {n} for n input samples.
#pragma once

#include <memory>
#include <vector>

#include "kivo_engine/src/models/basic_model.h"
#include "kivo_engine/src/models/whole_signal/phasen_model_utility.h"

namespace kivo {

class PhasenModel : public BasicModel {
 public:
  PhasenModel() = default;

  // The common step, then "windows_size" (96000), "input_node_name"
  // ("input") and "output_node_name" ("819"). 611 with an ERROR line for a
  // window size below 2 or one whose W - H is odd: the windows would not
  // advance, or their pieces would overrun the output; 615 with one for a
  // hop below the bounds of settings_bounds.h.
  int Init(const SubmodelPack& pack) override;
  // 640 without float input 0; 630 for 2^31 samples or more; otherwise the
  // output tensor {n} is appended whatever Process answers (zeros where no
  // network run filled it) and Process's status returned.
  int Forward(const std::vector<Tensor>& inputs, std::vector<Tensor>* outputs,
              BaseContext* context) override;

  const std::shared_ptr<PhasenModelUtility>& utility() const { return utility_; }

 private:
  std::shared_ptr<PhasenModelUtility> utility_;
};

}  // namespace kivo
