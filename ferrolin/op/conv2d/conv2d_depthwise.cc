#include "ferrolin/op/conv2d/conv2d_depthwise.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ferrolin/core/blob.h"
#include "ferrolin/core/net.h"
#include "ferrolin/core/parallel_loop.h"
#include "ferrolin/op/conv2d/depthwise_kernels.h"
#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/gemm/weight_layout.h"

namespace ferrolin {

Status Conv2DDepthwiseFloatC::LoadWeights(WeightView cursor, MemStore& store) {
  const Conv2DParam& p = m_convParam;
  Blob values;
  const Status status = ReadWeights(cursor, store, &values);
  if (status != kOk) return status;
  if (m_weight->AllocateZero(1, p.kernelH, p.kernelW, p.channelOut, desc_.weightType,
                             desc_.weightFl, 4, 1) != kOk ||
      m_weight->Data() == nullptr) {
    return kMemoryMissing;
  }
  std::memcpy(m_weight->Data(), values.Data(), static_cast<size_t>(m_weight->ByteSize()));
  return kOk;
}

void Conv2DDepthwiseFloatC::GeneralLoop(std::int32_t image) {
  const Conv2DParam& p = m_convParam;
  const std::int64_t in_size =
      static_cast<std::int64_t>(m_bottom->Height()) * m_bottom->Width() * m_bottom->Channel();
  const std::int64_t out_size =
      static_cast<std::int64_t>(m_top->Height()) * m_top->Width() * m_top->Channel();
  forward_depthwise_conv2d_float(
      static_cast<const float*>(m_bottom->Data()) + image * in_size,
      static_cast<float*>(m_top->Data()) + image * out_size,
      static_cast<const float*>(m_weight->Data()), static_cast<const float*>(m_bias->Data()),
      m_top->Height(), m_top->Width(), m_bottom->Height(), m_bottom->Width(), p.channelOut,
      p.padTop, p.padLeft, p.kernelH, p.kernelW, p.strideH, p.strideW, p.dilationH, p.dilationW,
      p.relu);
}

Status Conv2DDepthwiseFloatC::Run() {
  if (m_bottom == nullptr || m_bottom->Data() == nullptr || m_top->Data() == nullptr) {
    return kMemoryMissing;
  }
  for (std::int32_t i = 0; i < m_top->Num(); ++i) GeneralLoop(i);
  return kOk;
}

Status Conv2DDepthwiseFloatModeC::LoadBias(WeightView cursor, MemStore& store) {
  return ReadBias(cursor, store, IntegerWeights());
}

Status Conv2DDepthwiseFloatModeC::Run() {
  const Status status = Conv2DDepthwiseFloatC::Run();
  if (status != kOk) return status;
  if (IntegerWeights()) {
    RescaleIntegerOutput(static_cast<float*>(m_top->Data()), m_top->Count(), outputShift);
  }
  return kOk;
}

Status Conv2DDepthwiseFloatModeX86::LoadWeights(WeightView cursor, MemStore& store) {
  const Status status = Conv2DDepthwiseFloatModeC::LoadWeights(cursor, store);
  if (status != kOk) return status;
  truncate_to_7_decimals(static_cast<float*>(m_weight->Data()), m_weight->Count());
  return kOk;
}

Status Conv2DDepthwiseFloatModeX86::LoadBias(WeightView cursor, MemStore& store) {
  const Status status = Conv2DDepthwiseFloatModeC::LoadBias(cursor, store);
  if (status != kOk) return status;
  truncate_to_7_decimals(static_cast<float*>(m_bias->Data()), m_bias->Count());
  return kOk;
}

namespace {

[[maybe_unused]] bool OnCacheLines(const Blob* blob) {
  return blob != nullptr && reinterpret_cast<std::uintptr_t>(blob->Data()) % 64 == 0;
}

}  // namespace

Conv2DDepthwiseFloatModeX86::Path Conv2DDepthwiseFloatModeX86::ChoosePath() const {
#if defined(__x86_64__) || defined(__i386__)
  // Sixteen lanes only where the channels fill them (the row kernel takes
  // the channels past its last whole vector one at a time) and the tensors
  // start on 64 bytes: every pixel's vectors then stay inside cache lines,
  // where a 512-bit load across two lines costs more than the AVX form's two
  // loads (the arena plans layer outputs on 64 bytes, but the several tops
  // of a slice or shuffle lie on 32, and a host may lend any buffer).
  if (CpuHasAvx512() && m_convParam.channelOut % 16 == 0 && OnCacheLines(m_bottom) &&
      OnCacheLines(m_top)) {
    return Path::kAvx512Rows;
  }
  return CpuHasAvxFma() ? Path::kAvxRows : Path::kSseRows;
#else
  return Path::kGeneral;
#endif
}

namespace {

// Output rows of every image, split over the pool.
class DepthwiseRowsBody : public ThreadLoopBody {
 public:
  DepthwiseRowsBody(const DepthwiseShape& shape, Conv2DDepthwiseFloatModeX86::Path path)
      : shape_(shape), path_(path) {}
  void operator()(const Range& rows) const override {
    if (path_ == Conv2DDepthwiseFloatModeX86::Path::kAvx512Rows) {
      depthwise_conv2d_rows_float_avx512(shape_, rows.start, rows.end);
    } else if (path_ == Conv2DDepthwiseFloatModeX86::Path::kAvxRows) {
      depthwise_conv2d_rows_float_avx(shape_, rows.start, rows.end);
    } else {
      depthwise_conv2d_rows_float_sse(shape_, rows.start, rows.end);
    }
  }

 private:
  DepthwiseShape shape_;
  Conv2DDepthwiseFloatModeX86::Path path_;
};

// Below this many multiply-adds the rows run on the calling thread.
constexpr std::int64_t kParallelDepthwiseWork = 65536;
// Stripes of rows per thread: enough for the guided chunks to even out a
// late thread, few enough that no chunk shrinks to a row or two, whose
// claims and scattered writes cost more than the row.
constexpr std::int32_t kDepthwiseStripesPerThread = 4;

}  // namespace

Status Conv2DDepthwiseFloatModeX86::RunRows(Path path) {
  if (m_bottom == nullptr || m_bottom->Data() == nullptr || m_top->Data() == nullptr) {
    return kMemoryMissing;
  }
  const Conv2DParam& p = m_convParam;
  const DepthwiseShape shape{static_cast<const float*>(m_bottom->Data()),
                             static_cast<float*>(m_top->Data()),
                             static_cast<const float*>(m_weight->Data()),
                             static_cast<const float*>(m_bias->Data()),
                             m_top->Height(),
                             m_top->Width(),
                             m_bottom->Height(),
                             m_bottom->Width(),
                             p.channelOut,
                             p.padTop,
                             p.padLeft,
                             p.kernelH,
                             p.kernelW,
                             p.strideH,
                             p.strideW,
                             p.dilationH,
                             p.dilationW,
                             p.relu};
  const DepthwiseRowsBody body(shape, path);
  const Range rows(0, m_top->Num() * m_top->Height());
  const std::int64_t work = static_cast<std::int64_t>(m_top->Count()) * p.kernelH * p.kernelW;
  if (work < kParallelDepthwiseWork || net_ == nullptr || net_->NumThreads() < 2) {
    body(rows);
  } else {
    parallel_for(net_, body, rows, kDepthwiseStripesPerThread * net_->NumThreads());
  }
  if (IntegerWeights()) {
    RescaleIntegerOutput(static_cast<float*>(m_top->Data()), m_top->Count(), outputShift);
  }
  return kOk;
}

Status Conv2DDepthwiseFloatModeX86::Run() {
  const Path path = ChoosePath();
  if (path == Path::kGeneral) return Conv2DDepthwiseFloatModeC::Run();
  return RunRows(path);
}

}  // namespace ferrolin
