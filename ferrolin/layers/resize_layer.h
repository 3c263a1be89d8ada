// "Resize": "Upsample" with the output height and width given on the line
// instead of a factor.
#pragma once

#include <string>

#include "ferrolin/layers/upsample2_layer.h"

namespace ferrolin {

class ResizeLayer : public Upsample2Layer {
 public:
  ResizeLayer() = default;

  // Line: Resize name height width [mode] [align] [half_pixel] bottom top.
  Status ParseParam(const std::string& line) override;
};

}  // namespace ferrolin
