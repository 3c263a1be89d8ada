// Built with -mavx -mfma (see ferrolin/CMakeLists.txt). Eigen is renamed
// here, so that none of its inline code built for AVX can stand in for the
// baseline build's at link time; the file holds nothing else that links.
#include "ferrolin/op/mat_mul_avx.h"

#if defined(__x86_64__) || defined(__i386__)
#define Eigen ferrolin_eigen_avx_fma
#include <Eigen/Core>

namespace ferrolin {

void EigenFloatProductAvxFma(const float* w, const float* x, float* y, std::int32_t m,
                             std::int32_t n, std::int32_t k) {
  using RowMajorF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  using ColMajorF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
  Eigen::Map<RowMajorF> ym(y, m, n);
  Eigen::Map<const RowMajorF> xm(x, m, k);
  Eigen::Map<const ColMajorF> wm(w, k, n);
  ym.noalias() = xm * wm;
}

}  // namespace ferrolin
#undef Eigen
#endif
