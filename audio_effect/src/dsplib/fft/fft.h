// The effect layer's FFT object: real forward and inverse transforms and a
// complex forward transform of one fixed length, in single and double
// precision. All transforms are unscaled (the inverse returns n times the
// signal); callers divide by n where they need it.
#pragma once

#include <memory>

namespace ostrel {

class FFT {
 public:
  struct Complex {
    float re;
    float im;
  };
  struct DComplex {
    double re;
    double im;
  };

  // A size <= 0 is logged and replaced by 32768; a size that is not a power of
  // two is logged and still used when the transform library accepts it (any
  // even length for the real transforms, any length for the complex one).
  explicit FFT(int size);
  virtual ~FFT();

  int size() const;

  // in: n samples; out: n/2 + 1 bins. Logs and leaves out untouched when the
  // length was refused.
  void forward(const float* in, Complex* out) const;
  void forward(const double* in, DComplex* out) const;
  // in: n values; out: n values.
  void forwardComplex(const Complex* in, Complex* out) const;
  void forwardComplex(const DComplex* in, DComplex* out) const;
  // in: n/2 + 1 bins; out: n samples (n times the signal).
  void inverse(const Complex* in, float* out) const;
  void inverse(const DComplex* in, double* out) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
