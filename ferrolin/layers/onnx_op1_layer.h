// "OnnxOp1": one single-input operator named on the layer's line (ONNX names
// such as "Abs", "Exp", "Reshape", and the runtime's own "MulAddConst",
// "DynReshape"), over int8, int16 or float data. The kernel is chosen once,
// in the weight step; "Shape" and layers over constant input fold, so shape
// chains are computed at build time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"
#include "ferrolin/layers/onnx_op1_kernels.h"
#include "ferrolin/layers/onnx_op1_shapes.h"

namespace ferrolin {

namespace op1 {
// The families of operators, by what their kernel and shape rule do.
enum class Kind { kUnknown, kUnary, kCast, kMulAdd, kReshape, kShape, kTile, kCrop, kArg, kAxis, kReduce };
}  // namespace op1

class OnnxOp1 : public Layer {
 public:
  OnnxOp1();
  ~OnnxOp1() override;

  // 4 without an incoming gradient; 2 for an operator without a backward
  // step.
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
  // Line: OnnxOp1 name operator bottom top top_type top_fl [attributes]; the
  // items are read whether or not the line still has words (missing ones
  // read as empty or 0).
  Status ParseParam(const std::string& line) override;
  // Binds the bottom and the second inputs, reads the operator's floats
  // from the weight buffer and chooses the kernel.
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  // 2 or 4 for a shape no blob can have.
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  std::int32_t OutputBytes() override;
  void SetOutputData(void* data) override;

  std::string BottomNames() const { return bottom_blob_name_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }
  Blob* BottomDiff() const { return bottom_diff_blob_; }
  std::int32_t KeepDims() const { return keep_dims_; }
  std::int32_t NumDims() const { return num_dims_; }
  std::int32_t SelectLastIndex() const { return select_last_index_; }
  const std::vector<std::int32_t>& Axes() const { return axes_; }
  const op1::CropRanges& CropRanges() const { return crop_ranges_; }
  Blob* ReduceScratch() const { return mul_blob_.get(); }

 private:
  Status BindInput(const StoreHolder& store, const std::string& name, Blob** blob);
  Status ChooseKernel();
  Status ComputeShape(op1::Extents* out);
  template <typename T>
  Status UnaryForward();
  template <typename In, typename Out>
  Status CastForward();
  template <typename T>
  Status MulAddForward();
  template <typename T>
  Status ShapeForward();
  template <typename T>
  std::vector<Edge> UnaryBackward(const std::vector<Blob*>& grads, Status* status);

  std::string bottom_blob_name_;
  std::string top_blob_name_;
  std::string shape_blob_name_;
  std::string starts_blob_name_, ends_blob_name_, axes_blob_name_, steps_blob_name_;
  Blob* starts_blob_ = nullptr;
  Blob* ends_blob_ = nullptr;
  Blob* steps_blob_ = nullptr;
  Blob* axes_blob_ = nullptr;
  Blob* shape_blob_ = nullptr;
  std::vector<std::int32_t> crop_starts_, crop_ends_, crop_steps_, crop_axes_;
  op1::CropRanges crop_ranges_;
  std::string op_name_;
  Blob* bottom_blob_ = nullptr;
  Blob* top_blob_;
  std::shared_ptr<Blob> mul_blob_, add_blob_;
  std::int32_t top_fl_ = 0;
  std::int32_t top_type_ = 0;
  std::array<std::int32_t, 4> dims_ = {0, 0, 0, 0};  // n, h, w, c
  op1::UnaryParams params_;
  std::int32_t axis_ = 3;
  std::int32_t num_dims_ = 4;
  std::int32_t keep_dims_ = 1;
  std::int32_t has_mul_ = 1, has_add_ = 1;
  std::int32_t select_last_index_ = 0;
  std::vector<std::int32_t> axes_;
  bool axes_ok_ = true;
  OperatorFn forward_fn_;
  BackwardFn backward_fn_;
  Blob* bottom_diff_blob_;
  op1::Kind kind_ = op1::Kind::kUnknown;
  [[maybe_unused]] std::int32_t weight_floats_ = 0;
  op1::Unary unary_ = op1::Unary::kAbs;
};

}  // namespace ferrolin
