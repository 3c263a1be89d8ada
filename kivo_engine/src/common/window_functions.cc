/*
 * Computes analysis windows into arrays of doubles. The centred writers share one path: Centre
 * checks that length m fits in n and finds the offset, then Centred stores a per-index formula
 * from there and leaves the other entries alone. Hamming and the powered Hann clear the output
 * first, and MakeWindow starts from zeros, so its surroundings are 0 for each type.
 */
#include "kivo_engine/src/common/window_functions.h"

#include <cmath>

namespace kivo {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The m == 1 case avoids dividing 0 by 0.
double Hann(int i, int m) { return m == 1 ? 1.0 : 0.5 - 0.5 * std::cos(kTwoPi * i / (m - 1)); }

// The centred run of m in n, or false when it does not fit.
bool Centre(int n, int m, int* offset) {
  // An odd remainder puts the extra entry behind the window: n = 8, m = 5 gives offset 1, with 2
  // entries after.
  if (m <= 0 || m > n) return false;
  *offset = (n - m) / 2;
  return true;
}

template <typename Value>
void Centred(double* out, int n, int m, Value value) {
  int at = 0;
  // A window that does not fit writes nothing and reports nothing.
  if (!Centre(n, m, &at)) return;
  for (int i = 0; i < m; ++i) out[at + i] = value(i);
}

void Zero(double* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = 0.0;
}

}  // namespace

void HannWindow(int m, double* out) {
  for (int i = 0; i < m; ++i) out[i] = Hann(i, m);
}

void PeriodicHannWindow(int m, double* out) {
  for (int i = 0; i < m; ++i) out[i] = 0.5 - 0.5 * std::cos(kTwoPi * i / m);
}

void CenteredHannWindow(double* out, int n, int m) {
  Centred(out, n, m, [m](int i) { return Hann(i, m); });
}

void CenteredSqrtHannWindow(double* out, int n, int m) {
  Centred(out, n, m, [m](int i) { return std::sqrt(Hann(i, m)); });
}

void CenteredPeriodicHannWindow(double* out, int n, int m) {
  Centred(out, n, m, [m](int i) { return 0.5 - 0.5 * std::cos(kTwoPi * i / m); });
}

void CenteredRectWindow(double* out, int n, int m) {
  Centred(out, n, m, [](int) { return 1.0; });
}

void HammingWindow(double* out, int n, int m) {
  // Clearing comes first because it would wipe the window afterwards; it also happens when the
  // window does not fit.
  Zero(out, n);
  Centred(out, n, m,
          [m](int i) { return m == 1 ? 1.0 : 0.54 - 0.46 * std::cos(kTwoPi * i / (m - 1)); });
}

void PowHannWindow(double* out, int n, int m) {
  Zero(out, n);
  Centred(out, n, m, [m](int i) { return std::pow(Hann(i, m), 0.85); });
}

std::vector<double> MakeWindow(WindowType type, int n, int m) {
  // Passing this check implies n >= 1, so the cast to size_t below cannot turn a negative n into a
  // huge size.
  if (m <= 0 || m > n) return {};
  std::vector<double> w(static_cast<size_t>(n), 0.0);
  switch (type) {
    case WindowType::kHann: CenteredHannWindow(w.data(), n, m); break;
    case WindowType::kSqrtHann: CenteredSqrtHannWindow(w.data(), n, m); break;
    case WindowType::kPeriodicHann: CenteredPeriodicHannWindow(w.data(), n, m); break;
    case WindowType::kHamming: HammingWindow(w.data(), n, m); break;
    case WindowType::kPowHann: PowHannWindow(w.data(), n, m); break;
    case WindowType::kRect: CenteredRectWindow(w.data(), n, m); break;
  }
  return w;
}

}  // namespace kivo
