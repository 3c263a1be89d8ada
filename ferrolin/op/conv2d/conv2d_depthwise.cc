#include "ferrolin/op/conv2d/conv2d_depthwise.h"

#include <cmath>
#include <cstring>

#include "ferrolin/core/blob.h"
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

Conv2DDepthwiseFloatModeX86::Path Conv2DDepthwiseFloatModeX86::ChoosePath() const {
  const Conv2DParam& p = m_convParam;
  const std::int32_t c = m_bottom == nullptr ? 0 : m_bottom->Channel();
  // The 3x3 kernels take no dilation and always write the four corners.
  const bool fits = (p.strideH == 1 || p.strideH == 2) && (p.strideW == 1 || p.strideW == 2) &&
                    p.kernelH == 3 && p.kernelW == 3 && p.dilationH == 1 && p.dilationW == 1 &&
                    c % 4 == 0 && p.padTop == 1 && p.padBottom == 1 && p.padLeft == 1 &&
                    p.padRight == 1 && m_top->Height() % 2 == 0 && m_top->Width() % 2 == 0 &&
                    m_top->Height() >= 2 && m_top->Width() >= 2;
  if (!fits) return Path::kGeneral;
#if defined(__x86_64__) || defined(__i386__)
  return CpuHasAvxFma() && c % 8 == 0 ? Path::kAvx3x3 : Path::kSse3x3;
#else
  return Path::kGeneral;
#endif
}

Status Conv2DDepthwiseFloatModeX86::Run() {
  const Path path = ChoosePath();
  if (path == Path::kGeneral) return Conv2DDepthwiseFloatModeC::Run();
  if (m_bottom == nullptr || m_bottom->Data() == nullptr || m_top->Data() == nullptr) {
    return kMemoryMissing;
  }
  const Conv2DParam& p = m_convParam;
  const bool rescale = IntegerWeights();
  // The kernels rescale before their ReLU; offsets only below one step.
  const float factor = rescale ? std::ldexp(1.0f, outputShift) : 0.0f;
  const float offset = rescale && outputShift < 0 ? std::ldexp(1.0f, outputShift + 1) : 0.0f;
  const std::int64_t in_size =
      static_cast<std::int64_t>(m_bottom->Height()) * m_bottom->Width() * m_bottom->Channel();
  const std::int64_t out_size =
      static_cast<std::int64_t>(m_top->Height()) * m_top->Width() * m_top->Channel();
  auto* kernel = &depthwise_conv2d_3x3_float_sse;
  if (path == Path::kAvx3x3) kernel = &depthwise_conv2d_3x3_float_avx;
  for (std::int32_t i = 0; i < m_top->Num(); ++i) {
    kernel(static_cast<const float*>(m_bottom->Data()) + i * in_size,
           static_cast<float*>(m_top->Data()) + i * out_size,
           static_cast<const float*>(m_weight->Data()), static_cast<const float*>(m_bias->Data()),
           m_top->Height(), m_top->Width(), m_bottom->Height(), m_bottom->Width(), p.channelOut,
           p.strideH, p.strideW, rescale ? 1 : 0, offset, factor, p.relu);
  }
  return kOk;
}

}  // namespace ferrolin
