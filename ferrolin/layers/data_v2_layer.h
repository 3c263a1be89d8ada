// The input layer read from a "DataV2" line, which may also give the input's
// dimension count; 8-bit input is never shifted.
#pragma once

#include <string>

#include "ferrolin/layers/data_layer.h"

namespace ferrolin {

class DataV2Layer : public DataLayer {
 public:
  // Line: DataV2 name n h w c input-type fl [q] [dims].
  Status ParseParam(const std::string& line) override;
};

}  // namespace ferrolin
