/*
 * Compares the window functions with formulas written out separately here, and with a few values
 * worked out by hand. The table kForms ties each window type to its formula and to what happens
 * around the window, Write maps the type to the function under test, and the main test runs the
 * table over several lengths. MakeWindow is checked in the same loop, as it must give the same
 * window but zeros around it.
 */
#include "kivo_engine/src/common/window_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using kivo::WindowType;

const double kPi = std::acos(-1.0);

// The closed formulas, written out here, of window value i of length m.
double Hann(int i, int m) { return m == 1 ? 1.0 : 0.5 * (1.0 - std::cos(2 * kPi * i / (m - 1))); }
// Divides by m, not m - 1, so length 1 needs no special case and gives 0.
double PeriodicHann(int i, int m) { return 0.5 * (1.0 - std::cos(2 * kPi * i / m)); }
double Hamming(int i, int m) {
  return m == 1 ? 1.0 : 0.54 - 0.46 * std::cos(2 * kPi * i / (m - 1));
}

struct Form {
  const char* name;
  WindowType type;
  std::function<double(int, int)> value;
  bool zeroes_outside;  // whether the other n - m entries are set to 0
};

// A type added to WindowType needs a row here and a case in Write to be covered.
const Form kForms[] = {
    {"hann", WindowType::kHann, Hann, false},
    {"sqrt hann", WindowType::kSqrtHann, [](int i, int m) { return std::sqrt(Hann(i, m)); }, false},
    {"periodic hann", WindowType::kPeriodicHann, PeriodicHann, false},
    {"hamming", WindowType::kHamming, Hamming, true},
    {"pow hann", WindowType::kPowHann, [](int i, int m) { return std::pow(Hann(i, m), 0.85); },
     true},
    {"rect", WindowType::kRect, [](int, int) { return 1.0; }, false},
};

// Each form into a frame prefilled with 7, at every length, alone and
// centred in a longer frame.
void Write(WindowType type, double* out, int n, int m) {
  switch (type) {
    case WindowType::kHann: kivo::CenteredHannWindow(out, n, m); break;
    case WindowType::kSqrtHann: kivo::CenteredSqrtHannWindow(out, n, m); break;
    case WindowType::kPeriodicHann: kivo::CenteredPeriodicHannWindow(out, n, m); break;
    case WindowType::kHamming: kivo::HammingWindow(out, n, m); break;
    case WindowType::kPowHann: kivo::PowHannWindow(out, n, m); break;
    case WindowType::kRect: kivo::CenteredRectWindow(out, n, m); break;
  }
}

TEST(WindowFunctionsTest, EveryFormEqualsItsClosedFormula) {
  for (const Form& form : kForms) {
    for (int m : {1, 2, 400, 2048}) {
      // With n = m + 5 the spare entries cannot be split evenly: the offset is 5 / 2 = 2, leaving
      // 2 entries before the window and 3 after.
      for (int n : {m, m + 5, 2 * m}) {
        // No formula here reaches 7, so an entry left alone can be told from one set to 0.
        std::vector<double> out(n, 7.0);
        Write(form.type, out.data(), n, m);
        const int at = (n - m) / 2;
        for (int i = 0; i < n; ++i) {
          const double expected = i >= at && i < at + m ? form.value(i - at, m)
                                  : form.zeroes_outside ? 0.0
                                                        : 7.0;
          // The tolerance allows for the square root, which turns a rounding error of about 1e-16
          // near a zero end point into about 1e-8.
          ASSERT_NEAR(out[i], expected, 1e-7) << form.name << " m " << m << " n " << n << " i " << i;
        }
        // MakeWindow zeroes the rest.
        const std::vector<double> made = kivo::MakeWindow(form.type, n, m);
        ASSERT_EQ(made.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
          ASSERT_NEAR(made[i], i >= at && i < at + m ? form.value(i - at, m) : 0.0, 1e-7);
        }
      }
    }
  }
  // A window longer than its frame gives an empty vector, not a cut window.
  EXPECT_TRUE(kivo::MakeWindow(WindowType::kHann, 4, 5).empty());
}

TEST(WindowFunctionsTest, ValueExamples) {
  struct Case {
    const char* name;
    std::function<void(double*)> make;
    double values[4];
  };
  // For the symmetric forms at i = 1, cos(2 pi / 3) = -0.5, so Hann gives 0.5 + 0.25 = 0.75 and
  // Hamming 0.54 + 0.23 = 0.77.
  const Case cases[] = {
      {"hann", [](double* w) { kivo::HannWindow(4, w); }, {0, 0.75, 0.75, 0}},
      {"periodic hann", [](double* w) { kivo::PeriodicHannWindow(4, w); }, {0, 0.5, 1, 0.5}},
      {"hamming", [](double* w) { kivo::HammingWindow(w, 4, 4); }, {0.08, 0.77, 0.77, 0.08}},
  };
  for (const Case& c : cases) {
    double w[4];
    c.make(w);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[i], c.values[i], 1e-12) << c.name << " " << i;
  }
  double centred[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // The offset is (8 - 4) / 2 = 2, so two entries on either side keep their 9.
  kivo::CenteredHannWindow(centred, 8, 4);
  const double expected[8] = {9, 9, 0, 0.75, 0.75, 0, 9, 9};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(centred[i], expected[i], 1e-12) << i;
}

}  // namespace
