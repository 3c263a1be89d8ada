#include "ferrolin/op/mat_mul.h"

#include <Eigen/Core>
#include <algorithm>
#include <limits>

#include "ferrolin/op/cpu_features.h"
#include "ferrolin/op/mat_mul_avx.h"

namespace ferrolin {
namespace {

using RowMajorF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ColMajorF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
using RowMajorI = Eigen::Matrix<std::int64_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

template <typename T>
Status IntegerProduct(const T* w, const std::int32_t* bias, const T* x, T* y, std::int32_t m,
                      std::int32_t n, std::int32_t k, bool has_bias, bool relu, std::int32_t e,
                      T (*clamp)(std::int64_t)) {
  for (std::int32_t r = 0; r < m; ++r) {
    const T* xr = x + static_cast<std::int64_t>(r) * k;
    for (std::int32_t j = 0; j < n; ++j) {
      const T* wj = w + static_cast<std::int64_t>(j) * k;
      std::int64_t s = 0;
      for (std::int32_t i = 0; i < k; ++i) s += static_cast<std::int64_t>(xr[i]) * wj[i];
      if (has_bias) s += bias[j];
      T v = clamp(Requantize(s, e));
      if (relu && v <= 0) v = 0;
      y[static_cast<std::int64_t>(r) * n + j] = v;
    }
  }
  return kOk;
}

}  // namespace

std::int64_t Requantize(std::int64_t s, std::int32_t e) {
  if (e == 0) return s;
  if (e < 0) {
    const std::int32_t shift = std::min(-e, 31);
    const std::int64_t half = std::int64_t{1} << (shift - 1);
    if (s > std::numeric_limits<std::int64_t>::max() - half) {
      return std::numeric_limits<std::int64_t>::max() >> shift;
    }
    return (s + half) >> shift;
  }
  const std::int32_t shift = std::min(e, 31);
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() >> shift;
  if (s > limit) return std::numeric_limits<std::int64_t>::max();
  if (s < -limit) return std::numeric_limits<std::int64_t>::min();
  return s * (std::int64_t{1} << shift);
}

std::int8_t ClampInt8(std::int64_t v) {
  return static_cast<std::int8_t>(std::clamp<std::int64_t>(v, -128, 127));
}

std::int16_t ClampInt16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -2047, 2047));
}

Status MatMulEigen(const float* w, const float* bias, const float* x, float* y, std::int32_t m,
                   std::int32_t n, std::int32_t k, std::int32_t has_bias, std::int32_t relu) {
  if (m <= 0 || n <= 0) return kOk;
  Eigen::Map<RowMajorF> ym(y, m, n);
  if (k <= 0) {
    ym.setZero();
  } else {
#if defined(__x86_64__) || defined(__i386__)
    if (CpuHasAvxFma()) {
      EigenFloatProductAvxFma(w, x, y, m, n, k);
    } else
#endif
    {
      Eigen::Map<const RowMajorF> xm(x, m, k);
      Eigen::Map<const ColMajorF> wm(w, k, n);
      ym.noalias() = xm * wm;
    }
  }
  if (has_bias && bias != nullptr) {
    for (std::int32_t r = 0; r < m; ++r) {
      float* row = y + static_cast<std::int64_t>(r) * n;
      for (std::int32_t j = 0; j < n; ++j) row[j] += bias[j];
    }
  }
  if (relu) {
    const std::int64_t total = static_cast<std::int64_t>(m) * n;
    for (std::int64_t i = 0; i < total; ++i) {
      if (y[i] < 0.0f) y[i] = 0.0f;
    }
  }
  return kOk;
}

Status MatMulEigenInt8(const std::int8_t* w, const std::int32_t* bias, const std::int8_t* x,
                       std::int8_t* y, std::int32_t m, std::int32_t n, std::int32_t k,
                       std::uint8_t has_bias, std::uint8_t relu, std::int32_t e) {
  if (m <= 0 || n <= 0) return kOk;
  // Widened copies: 64-bit sums cannot overflow for any K a blob can hold.
  RowMajorI xs = Eigen::Map<const Eigen::Matrix<std::int8_t, Eigen::Dynamic, Eigen::Dynamic,
                                                Eigen::RowMajor>>(x, m, k)
                     .cast<std::int64_t>();
  RowMajorI ws = Eigen::Map<const Eigen::Matrix<std::int8_t, Eigen::Dynamic, Eigen::Dynamic,
                                                Eigen::RowMajor>>(w, n, k)
                     .cast<std::int64_t>();
  RowMajorI s = xs * ws.transpose();
  for (std::int32_t r = 0; r < m; ++r) {
    for (std::int32_t j = 0; j < n; ++j) {
      std::int64_t v = s(r, j) + (has_bias ? bias[j] : 0);
      std::int8_t q = ClampInt8(Requantize(v, e));
      if (relu && q < 0) q = 0;
      y[static_cast<std::int64_t>(r) * n + j] = q;
    }
  }
  return kOk;
}

Status MatMulInt16(const std::int16_t* w, const std::int32_t* bias, const std::int16_t* x,
                   std::int16_t* y, std::int32_t m, std::int32_t n, std::int32_t k,
                   std::uint8_t has_bias, std::uint8_t relu, std::int32_t e) {
  return IntegerProduct<std::int16_t>(w, bias, x, y, m, n, k, has_bias != 0, relu != 0, e,
                                      &ClampInt16);
}

void RunConvGemm(GemmKernel kernel, const float* a, float* c, const float* b, const float* bias,
                 std::int32_t shift, std::int32_t relu, std::int32_t m, std::int32_t k,
                 std::int32_t n, std::int32_t x, std::int32_t y, std::int32_t z, Net* net) {
  ThreadBodyConvGemm<float, float> body(a, c, b, bias, relu, n, k, shift, x, y, z,
                                        std::move(kernel));
  const Range rows(0, m);
  if (static_cast<std::int64_t>(m) * k * n < kParallelGemmWork) {
    body(rows);
  } else {
    parallel_for_default(net, body, rows);
  }
}

}  // namespace ferrolin
