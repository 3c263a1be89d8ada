// "OnnxOp2": one of eleven two-operand operators ("Sum", "Pow", "Sub",
// "Div", "Mul", "Equal", "Greater", "Less", "Max", "Min", "Mean") applied
// element by element to two bottoms whose shapes broadcast against each
// other (an extent of 1 stretches, shapes right-aligned), in float. "Sum",
// "Mul" and "Div" also have a backward pass for training.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/layer.h"
#include "ferrolin/core/mem_store.h"

namespace ferrolin {

// A blob's extents right-aligned to a dimension count: the counted extents
// (n, c, h, w, the first NumDims of them) behind leading 1s.
struct Op2Shape {
  std::int32_t n = 1, c = 1, h = 1, w = 1;
  std::int64_t Count() const { return static_cast<std::int64_t>(n) * c * h * w; }
  bool operator==(const Op2Shape& o) const { return n == o.n && c == o.c && h == o.h && w == o.w; }
};
Op2Shape AlignOp2Shape(const Blob& blob, std::int32_t dims);

class OnnxOp2 : public Layer {
 public:
  OnnxOp2();
  ~OnnxOp2() override;

  // 4 without an incoming gradient, 2 for an operator without one.
  std::vector<Edge> Backward(const std::vector<Blob*>& grads, Status* status) override;
  // Line: OnnxOp2 name op bottomA bottomB top out_elem_size top_fl; every
  // item is read even past the line's end (empty or 0 then).
  Status ParseParam(const std::string& line) override;
  // Binds the two bottoms and chooses the kernel; reads no weights. 2 for a
  // non-float operand or an unknown operator.
  Status LoadWeights(WeightView weights, std::int64_t* consumed, const StoreHolder& store);
  // The broadcast shape rule; 3 when the shapes do not broadcast, 1 when an
  // expansion buffer cannot be had.
  Status Setup(const StoreHolder& store) override;
  Status Forward() override;
  std::int32_t OutputBytes() override { return top_blob_->ByteSize(); }
  void SetOutputData(void* data) override { top_blob_->SetDataPointer(data); }

  std::vector<std::string> BottomNames() const { return bottom_blob_names_; }
  std::string TopNames() const { return top_blob_name_; }
  Blob* Top() const { return top_blob_; }
  bool Broadcast() const { return broadcast_ != 0; }
  const Blob& ExpandBlob(int i) const { return expand_blobs_[static_cast<size_t>(i)]; }
  Blob* DiffA() const { return diff_blob1_; }
  Blob* DiffB() const { return diff_blob2_; }
  // The callables as bound (the defaults answer 2 until an op is chosen).
  const OperatorFn& ForwardFn() const { return forward_fn_; }
  const BackwardFn& BackwardFnForTesting() const { return backward_fn_; }

  // Operand i's floats at the top's element positions: the expansion
  // buffer, refilled, when the operand is broadcast; its own data otherwise.
  const float* GetOperand(int i);
  // Writes operand i, broadcast to the top's shape, into its expansion blob.
  void ExpandOperand(int i);

 private:
  template <class F>
  Status RunElementwise(F f);
  Status SumKernel();
  Status SubKernel();
  Status MulKernel();
  Status DivKernel();
  Status PowKernel();
  Status MeanKernel();
  Status MaxKernel();
  Status MinKernel();
  Status EqualKernel();
  Status GreaterKernel();
  Status LessKernel();
  enum class GradOp { kNone, kSum, kMul, kDiv };
  std::vector<Edge> BackwardOp(GradOp op, const std::vector<Blob*>& grads, Status* status);

  std::int32_t broadcast_ = 0;
  std::array<Blob, 2> expand_blobs_;
  std::vector<std::string> bottom_blob_names_;
  std::string top_blob_name_;
  std::string op_name_;
  std::vector<Blob*> bottom_blobs_;
  Blob* top_blob_;
  std::int32_t top_fl_ = 0;
  std::int32_t top_type_ = 4;
  std::int32_t out_elem_size_ = 0;
  OperatorFn forward_fn_;
  BackwardFn backward_fn_;
  Blob* diff_blob1_;
  Blob* diff_blob2_;
  Blob* bottom_copy1_ = nullptr;
  Blob* bottom_copy2_ = nullptr;
  // The operands' shapes aligned to the top's dimension count, from Setup.
  std::array<Op2Shape, 2> aligned_;
};

}  // namespace ferrolin
