// Analysis windows as doubles. The centred forms place a window of length m
// in an output of length n (m <= n) at offset (n - m) / 2. The symmetric
// forms divide by m - 1; their one-point window is 1.
#pragma once

#include <vector>

namespace kivo {

// out[i] = 0.5 - 0.5 cos(2 pi i / (m - 1)), i < m.
void HannWindow(int m, double* out);
// out[i] = 0.5 - 0.5 cos(2 pi i / m), i < m.
void PeriodicHannWindow(int m, double* out);

// The Hann, square-root Hann, periodic Hann and rectangular (1.0) windows
// of length m centred in out[0 .. n); the other entries are left as they
// were.
void CenteredHannWindow(double* out, int n, int m);
void CenteredSqrtHannWindow(double* out, int n, int m);
void CenteredPeriodicHannWindow(double* out, int n, int m);
void CenteredRectWindow(double* out, int n, int m);

// out[0 .. n) set to 0, then centred 0.54 - 0.46 cos(2 pi i / (m - 1)).
void HammingWindow(double* out, int n, int m);
// out[0 .. n) set to 0, then centred Hann values raised to 0.85.
void PowHannWindow(double* out, int n, int m);

enum class WindowType { kHann, kSqrtHann, kPeriodicHann, kHamming, kPowHann, kRect };

// n values: zeros with the window of length m centred (m <= n, else empty).
std::vector<double> MakeWindow(WindowType type, int n, int m);

}  // namespace kivo
