// "Softmax": probabilities over the channel vector of every position, into a
// float top. Two channels go as a logistic of their difference, striped over
// the net's pool; three channels take the AVX triple kernel where the
// processor has it; every other case is a scalar softmax with the position's
// maximum subtracted. Fixed-point input is scaled into a buffer of the
// layer's own: the bottom is only read.
#pragma once

#include <string>

#include "ferrolin/core/parallel_loop.h"
#include "ferrolin/layers/single_input_layer.h"

namespace ferrolin {

// The two-channel path over a range of positions: top = (e, 1 - e) with
// e = 1 / (1 + exp((x1 - x0) x 2^-F)).
class ThreadLoopSoftmax : public ThreadLoopBody {
 public:
  ThreadLoopSoftmax(const Blob* bottom, Blob* top) : bottom_(bottom), top_(top) {}
  ~ThreadLoopSoftmax() override = default;
  void operator()(const Range& positions) const override;

 private:
  const Blob* bottom_;
  Blob* top_;
};

class SoftmaxLayer : public SingleInputLayer {
 public:
  // Line: Softmax name bottom top.
  SoftmaxLayer();
  ~SoftmaxLayer() override;

  Status ParseParam(const std::string& line) override;
  // Also sizes the per-position scratch.
  Status BindBottom(const StoreHolder& store);
  // Shapes the float top and the float copy of a fixed-point bottom, and
  // chooses the three-channel kernel.
  Status Setup(const StoreHolder& store) override;
  // A bottom type other than 1, 2 and 4 writes nothing and answers 0.
  Status Forward() override;
  void CheckParam() override {}

 private:
  void ScalarSoftmax(const float* x, float* top, std::int32_t positions, std::int32_t channels);

  Blob* norm_blob_ = nullptr;
  // The float copy of a bottom that needs scaling; null when the bottom is
  // read directly.
  Blob* work_blob_ = nullptr;
  bool avx_triples_ = false;
};

}  // namespace ferrolin
