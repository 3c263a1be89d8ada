#include "kivo_engine/src/audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace kivo {
namespace {

// The modified Bessel function of the first kind of order 0, by its power
// series (converges for every argument the table uses, |x| < 9).
double BesselI0(double x) {
  const double q = 0.25 * x * x;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

double Sinc(double t) {
  if (t == 0.0) return 1.0;
  return std::sin(M_PI * t) / (M_PI * t);
}

std::vector<float> KaiserSincTable() {
  constexpr int last = Resampler::kTableSize - 1;
  std::vector<float> table(static_cast<size_t>(Resampler::kTableSize));
  const double i0_beta = BesselI0(Resampler::kBeta);
  for (int m = 0; m <= last; ++m) {
    const double x = static_cast<double>(Resampler::kZeroCrossings) * m / last;
    const double sinc = Resampler::kRolloff * Sinc(Resampler::kRolloff * x);
    const double r = static_cast<double>(m) / last;
    const double window = BesselI0(Resampler::kBeta * std::sqrt(1.0 - r * r)) / i0_beta;
    table[static_cast<size_t>(m)] = static_cast<float>(sinc * window);
  }
  return table;
}

const std::vector<float>& SharedTable() {
  static const std::vector<float> table = KaiserSincTable();
  return table;
}

// Band-limited interpolation of x at the positions 0, 1 / ratio, 2 / ratio,
// ... (a float register) into y, which holds the output length in zeros.
void ResampleCore(kivocore::span<const float> x, std::vector<float>& y, float ratio,
                  const std::vector<float>& table) {
  constexpr int kSize = Resampler::kTableSize;
  std::vector<float> win(table);
  if (ratio < 1.0f) {
    for (float& w : win) w *= ratio;
  }
  std::vector<float> delta(static_cast<size_t>(kSize), 0.0f);
  for (int i = 0; i + 1 < kSize; ++i) {
    delta[static_cast<size_t>(i)] = win[static_cast<size_t>(i) + 1] - win[static_cast<size_t>(i)];
  }
  const float scale = std::min(1.0f, ratio);
  const float increment = 1.0f / ratio;
  const int index_step = static_cast<int>(scale * Resampler::kStepsPerCrossing);
  const int64_t n_in = static_cast<int64_t>(x.size());
  const float* w = win.data();
  const float* d = delta.data();
  float t = 0.0f;
  for (float& out : y) {
    const int64_t n = static_cast<int64_t>(t);
    float frac = scale * (t - static_cast<float>(n));
    float p = frac * Resampler::kStepsPerCrossing;
    int offset = static_cast<int>(p);
    float eta = p - static_cast<float>(offset);
    // Float rounding moves the register away from o / ratio; should it
    // pass the last sample, the taps beyond the input are skipped, not read.
    int64_t taps = std::min<int64_t>(n + 1, (kSize - offset) / index_step);
    for (int64_t k = std::max<int64_t>(0, n - n_in + 1); k < taps; ++k) {
      const size_t j = static_cast<size_t>(offset + k * index_step);
      out += (w[j] + eta * d[j]) * x[static_cast<size_t>(n - k)];
    }
    frac = scale - frac;
    p = frac * Resampler::kStepsPerCrossing;
    offset = static_cast<int>(p);
    eta = p - static_cast<float>(offset);
    taps = std::min<int64_t>(n_in - n - 1, (kSize - offset) / index_step);
    for (int64_t k = 0; k < taps; ++k) {
      const size_t j = static_cast<size_t>(offset + k * index_step);
      out += (w[j] + eta * d[j]) * x[static_cast<size_t>(n + k + 1)];
    }
    t += increment;
  }
}

}  // namespace

Resampler::Resampler() : table_(SharedTable()) {}

bool Resampler::ResampleWithTable(kivocore::span<const float> input, std::vector<float>& output,
                                  float sr_orig, float sr_new, bool scale, bool fix) const {
  if (sr_orig == sr_new && std::isfinite(sr_orig) && sr_orig > 0.0f) {
    std::vector<float> copy(input.begin(), input.end());
    output.swap(copy);
    return true;
  }
  const float ratio = sr_new / sr_orig;
  const double length = static_cast<double>(input.size()) * ratio;
  if (!(sr_orig > 0.0f) || !(sr_new > 0.0f) || !std::isfinite(ratio) ||
      !(ratio * kStepsPerCrossing >= 1.0f) || !(std::ceil(length) < 2147483648.0)) {
    output.clear();
    return false;
  }
  const float n_ratio = static_cast<float>(input.size()) * ratio;
  std::vector<float> y(static_cast<size_t>(n_ratio), 0.0f);
  ResampleCore(input, y, ratio, table_);
  if (fix) {
    const size_t target = static_cast<size_t>(std::ceil(n_ratio));
    if (y.size() < target) y.resize(target, 0.0f);
  }
  if (scale) {
    const float root = std::sqrt(ratio);
    for (float& v : y) v /= root;
  }
  output.swap(y);
  return true;
}

}  // namespace kivo
