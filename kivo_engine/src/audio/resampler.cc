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

// The scaled table and its differences: delta[i] = win[i + 1] - win[i],
// 0 at the end.
struct Window {
  std::vector<float> win;
  std::vector<float> delta;
};

Window ScaledWindow(const std::vector<float>& table, float ratio) {
  constexpr int kSize = Resampler::kTableSize;
  Window w{table, std::vector<float>(static_cast<size_t>(kSize), 0.0f)};
  if (ratio < 1.0f) {
    for (float& v : w.win) v *= ratio;
  }
  for (int i = 0; i + 1 < kSize; ++i) {
    w.delta[static_cast<size_t>(i)] =
        w.win[static_cast<size_t>(i) + 1] - w.win[static_cast<size_t>(i)];
  }
  return w;
}

int IndexStep(float ratio) {
  return static_cast<int>(std::min(1.0f, ratio) * Resampler::kStepsPerCrossing);
}

// Tap k of phase `offset` read where the table holds it, at offset + k x
// index_step.
struct StridedTaps {
  const float* w;
  const float* d;
  int step;
  const float* W(int offset) const { return w + offset; }
  const float* D(int offset) const { return d + offset; }
  int Stride() const { return step; }
};

// The same taps gathered phase by phase, each phase's taps side by side:
// one output sample then reads two short runs instead of 2 x 16 / scale
// values a power-of-two stride apart (which share cache sets).
struct PhasedTaps {
  std::vector<float> w;
  std::vector<float> d;
  int per_phase = 0;
  const float* W(int offset) const { return w.data() + static_cast<size_t>(offset) * per_phase; }
  const float* D(int offset) const { return d.data() + static_cast<size_t>(offset) * per_phase; }
  static constexpr int Stride() { return 1; }
};

constexpr int kPhases = Resampler::kStepsPerCrossing + 1;  // offsets 0 .. 512

PhasedTaps GatherPhases(const Window& window, int index_step) {
  constexpr int kSize = Resampler::kTableSize;
  PhasedTaps taps;
  taps.per_phase = kSize / index_step;
  taps.w.assign(static_cast<size_t>(kPhases) * taps.per_phase, 0.0f);
  taps.d.assign(taps.w.size(), 0.0f);
  for (int o = 0; o < kPhases; ++o) {
    for (int k = 0; k < (kSize - o) / index_step; ++k) {
      const size_t from = static_cast<size_t>(o + k * index_step);
      const size_t to = static_cast<size_t>(o) * taps.per_phase + static_cast<size_t>(k);
      taps.w[to] = window.win[from];
      taps.d[to] = window.delta[from];
    }
  }
  return taps;
}

// Band-limited interpolation of x at the positions 0, 1 / ratio, 2 / ratio,
// ... (a float register) into y, which holds zeros. Every form adds the
// same products in the same order.
template <typename Taps>
void Interpolate(kivocore::span<const float> x, kivocore::span<float> y, float ratio,
                 const Taps& taps) {
  constexpr int kSize = Resampler::kTableSize;
  const float scale = std::min(1.0f, ratio);
  const float increment = 1.0f / ratio;
  const int index_step = IndexStep(ratio);
  const int64_t n_in = static_cast<int64_t>(x.size());
  const int64_t s = taps.Stride();
  float t = 0.0f;
  for (float& out : y) {
    const int64_t n = static_cast<int64_t>(t);
    float frac = scale * (t - static_cast<float>(n));
    float p = frac * Resampler::kStepsPerCrossing;
    int offset = static_cast<int>(p);
    float eta = p - static_cast<float>(offset);
    // Float rounding moves the register away from o / ratio; should it
    // pass the last sample, the taps beyond the input are skipped, not read.
    int64_t count = std::min<int64_t>(n + 1, (kSize - offset) / index_step);
    const float* w = taps.W(offset);
    const float* d = taps.D(offset);
    for (int64_t k = std::max<int64_t>(0, n - n_in + 1); k < count; ++k) {
      out += (w[k * s] + eta * d[k * s]) * x[static_cast<size_t>(n - k)];
    }
    frac = scale - frac;
    p = frac * Resampler::kStepsPerCrossing;
    offset = static_cast<int>(p);
    eta = p - static_cast<float>(offset);
    count = std::min<int64_t>(n_in - n - 1, (kSize - offset) / index_step);
    w = taps.W(offset);
    d = taps.D(offset);
    for (int64_t k = 0; k < count; ++k) {
      out += (w[k * s] + eta * d[k * s]) * x[static_cast<size_t>(n + k + 1)];
    }
    t += increment;
  }
}

// Gathering the phases pays for itself from a few thousand outputs on; its
// memory (513 phases of 8193 / index_step taps, two tables) stays near
// 2 MB at most.
constexpr size_t kMinPhasedOutputs = 4096;
constexpr int kMaxTapsPerPhase = 512;

}  // namespace

void ResampleCore_Plain(kivocore::span<const float> x, kivocore::span<float> y, float ratio,
                        const std::vector<float>& table) {
  const Window window = ScaledWindow(table, ratio);
  Interpolate(x, y, ratio, StridedTaps{window.win.data(), window.delta.data(), IndexStep(ratio)});
}

void ResampleCore_Phased(kivocore::span<const float> x, kivocore::span<float> y, float ratio,
                         const std::vector<float>& table) {
  const Window window = ScaledWindow(table, ratio);
  Interpolate(x, y, ratio, GatherPhases(window, IndexStep(ratio)));
}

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
  if (y.size() >= kMinPhasedOutputs && kTableSize / IndexStep(ratio) <= kMaxTapsPerPhase) {
    ResampleCore_Phased(input, y, ratio, table_);
  } else {
    ResampleCore_Plain(input, y, ratio, table_);
  }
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
