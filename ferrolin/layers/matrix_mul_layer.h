// Multiplies two activation blobs ("MatrixMul"), each read as a matrix of
// h*w rows (pixels) by c columns and optionally transposed, item by item of
// the batch, in float, 8-bit or 16-bit fixed point: top = A' * B'^T.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"

namespace ferrolin {

class MatrixMulLayer : public Layer {
 public:
  MatrixMulLayer();
  ~MatrixMulLayer() override;

  // Line: MatrixMul name bottom0 flag0 bottom1 flag1 top top-type top-fl.
  Status ParseParam(const std::string& line) override;
  Status BindBottom(const StoreHolder& store);
  // 3 for transpose flags other than 0 and 1, 4 when B' rows are not K long
  // or the batches do not pair up, 2 when a bottom is not of the top's type.
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;
  void CheckParam() override {}

  std::vector<std::string> BottomNames() const { return bottom_blob_names_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }

 private:
  struct Dims {
    std::int32_t m, k, n, b_cols;
  };
  // The product's dimensions for the current bottoms, or false for a flag
  // pair other than 0/1.
  bool ProductDims(Dims* dims) const;
  Status Check(const Dims& dims) const;

  std::vector<std::string> bottom_blob_names_;
  std::string top_blob_name_;
  std::vector<Blob*> bottom_blobs_;
  std::vector<std::int32_t> transpose_;
  std::vector<std::unique_ptr<Blob>> transposed_blobs_;
  Blob* top_blob_;
  std::int32_t top_fl_ = 0;
  // A line that leaves out the top's type gets float, as every other layer does.
  std::int32_t top_type_ = 4;
};

}  // namespace ferrolin
