// "Crop": cuts a box of rows, columns and channels out of every image; int8
// and int16 data, and floats that stand for them, can move to another
// fraction length on the way. A bottom filled at build time folds.
#pragma once

#include <cstdint>
#include <string>

#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

class CropLayer : public SingleInputLayer {
 public:
  CropLayer() { folds_ = true; }

  // Line: Crop name hoff woff coff hsize wsize csize bottom top [top_fl]
  // (a missing integer is 0).
  Status ParseParam(const std::string& line) override;
  // Also takes the bottom's fraction length (the top's when the line gives
  // none).
  Status BindBottom(const StoreHolder& store);
  // 4 when the box does not lie inside the bottom.
  Status Setup(const StoreHolder& store) override;
  // Another bottom type writes nothing and answers 0.
  Status Forward() override;
  void CheckParam() override;

 private:
  template <typename T>
  void CropFixed();
  void CropFloat();

  std::int32_t hoffset_ = 0, woffset_ = 0, coffset_ = 0;
  std::int32_t hcropsize_ = 0, wcropsize_ = 0, ccropsize_ = 0;
  std::int32_t bottom_fl_ = 0;
  bool has_top_fl_ = false;
};

}  // namespace ferrolin
