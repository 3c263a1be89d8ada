// The element-wise operators of the single-input operator layer as free
// templates over the element type (int8, int16, float): each maps x to y
// and, where the operator has a backward step, gives the local derivative.
// Integer instances compute on the stored integers (no fraction length)
// and store a floating-point result by truncation toward zero, keeping its
// low 8 or 16 bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace ferrolin {
namespace op1 {

// A float or double truncated toward zero to int32 as the x86 truncating
// conversion does: NaN, infinities and values beyond int32 give INT32_MIN.
inline std::int32_t TruncateToInt32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// The low 8 or 16 bits of an int32, as T (two's complement).
template <typename T>
inline T LowBits(std::int32_t v) {
  using U = std::make_unsigned_t<T>;
  const U bits = static_cast<U>(static_cast<std::uint32_t>(v));
  T out;
  std::memcpy(&out, &bits, sizeof(T));
  return out;
}

// A floating-point result stored as T.
template <typename T>
inline T Store(double v) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(v);
  } else {
    return LowBits<T>(TruncateToInt32(v));
  }
}

template <typename T>
constexpr bool kIsFloat = std::is_same_v<T, float>;

enum class Unary {
  kAbs, kCeil, kFloor, kElu, kExp, kLog, kNeg, kSqrt, kRelu, kLeakyRelu, kSelu, kErf,
  kSoftplus, kSoftsign, kHardSigmoid, kClip,
};

struct UnaryParams {
  float alpha = 0.0f, beta = 0.0f, gamma = 0.0f;
};

template <typename T>
inline T Apply(Unary op, T x, const UnaryParams& p) {
  const double xd = static_cast<double>(x);
  const float xf = static_cast<float>(x);
  switch (op) {
    case Unary::kAbs:
      if constexpr (kIsFloat<T>) return std::fabs(x); else return Store<T>(std::fabs(xd));
    case Unary::kCeil:
      if constexpr (kIsFloat<T>) return std::ceil(x); else return Store<T>(std::ceil(xd));
    case Unary::kFloor:
      if constexpr (kIsFloat<T>) return std::floor(x); else return Store<T>(std::floor(xd));
    case Unary::kElu: {
      // ELU with ONNX's default alpha of 1.
      const float r = xf >= 0.0f ? xf : std::exp(xf) - 1.0f;
      if constexpr (kIsFloat<T>) return r; else return Store<T>(r);
    }
    case Unary::kExp:
      if constexpr (kIsFloat<T>) return std::exp(x); else return Store<T>(std::exp(xd));
    case Unary::kLog:
      if constexpr (kIsFloat<T>) return std::log(x); else return Store<T>(std::log(xd));
    case Unary::kNeg:
      if constexpr (kIsFloat<T>) {
        std::uint32_t bits;
        std::memcpy(&bits, &x, 4);
        bits ^= 0x80000000u;
        float r;
        std::memcpy(&r, &bits, 4);
        return r;
      } else {
        return LowBits<T>(-static_cast<std::int32_t>(x));
      }
    case Unary::kSqrt:
      if constexpr (kIsFloat<T>) return std::sqrt(x); else return Store<T>(std::sqrt(xd));
    case Unary::kRelu:
      if constexpr (kIsFloat<T>) return x > 0.0f ? x : 0.0f; else return x <= 0 ? T{0} : x;
    case Unary::kLeakyRelu:
      if constexpr (kIsFloat<T>) return x > 0.0f ? x : p.alpha * x;
      else return x > 0 ? x : Store<T>(p.alpha * xf);
    case Unary::kSelu:
      if constexpr (kIsFloat<T>) {
        if (x > 0.0f) return p.gamma * x;
        const float u = p.alpha * std::exp(x);
        return p.gamma * (u - p.alpha);
      } else {
        if (x > 0) return Store<T>(p.gamma * xf);
        const double a = p.alpha, g = p.gamma;
        return Store<T>(g * ((a * std::exp(xd)) - a));
      }
    case Unary::kErf:
      if constexpr (kIsFloat<T>) return std::erf(x); else return Store<T>(std::erf(xf));
    case Unary::kSoftplus:
      if constexpr (kIsFloat<T>) return std::log(std::exp(x) + 1.0f);
      else return Store<T>(std::log(std::exp(xd) + 1.0));
    case Unary::kSoftsign:
      if constexpr (kIsFloat<T>) return x / (1.0f + std::fabs(x));
      else return Store<T>(xd / (1.0 + std::fabs(xd)));
    case Unary::kHardSigmoid: {
      float z = p.alpha * xf;
      z = z + p.beta;
      if (0.0f > z) {
        z = 0.0f;
      } else if (z > 1.0f) {
        z = 1.0f;
      }
      if constexpr (kIsFloat<T>) return z; else return Store<T>(z);
    }
    case Unary::kClip: {
      if constexpr (kIsFloat<T>) {
        const float m = x > p.alpha ? x : p.alpha;
        return m > p.beta ? p.beta : m;
      } else {
        const T lo = Store<T>(p.alpha);
        const T hi = Store<T>(p.beta);
        const T m = lo < x ? x : lo;
        return hi < m ? hi : m;
      }
    }
  }
  return x;
}

// Whether the operator stores a derivative for its backward step.
inline bool HasDerivative(Unary op) {
  return op == Unary::kExp || op == Unary::kNeg || op == Unary::kSqrt || op == Unary::kRelu ||
         op == Unary::kLeakyRelu;
}

// dy/dx at x, given y; only for the operators with a derivative.
template <typename T>
inline T Derivative(Unary op, T x, T y, const UnaryParams& p) {
  switch (op) {
    case Unary::kExp: return y;
    case Unary::kNeg: return static_cast<T>(-1);
    case Unary::kSqrt: return Store<T>(0.5 * std::pow(static_cast<double>(x), -0.5));
    case Unary::kRelu: return x > 0 ? T{1} : T{0};
    case Unary::kLeakyRelu: return x > 0 ? T{1} : Store<T>(p.alpha);
    default: return T{0};
  }
}

// One loop per operator, so the operator's switch folds away inside it.
template <Unary kOp, typename T>
void UnaryLoop(const UnaryParams& p, const T* x, T* y, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) y[i] = Apply(kOp, x[i], p);
}

template <typename T>
void UnaryKernel(Unary op, const UnaryParams& p, const T* x, T* y, std::int32_t n, T* derivative) {
  switch (op) {
    case Unary::kAbs: UnaryLoop<Unary::kAbs>(p, x, y, n); break;
    case Unary::kCeil: UnaryLoop<Unary::kCeil>(p, x, y, n); break;
    case Unary::kFloor: UnaryLoop<Unary::kFloor>(p, x, y, n); break;
    case Unary::kElu: UnaryLoop<Unary::kElu>(p, x, y, n); break;
    case Unary::kExp: UnaryLoop<Unary::kExp>(p, x, y, n); break;
    case Unary::kLog: UnaryLoop<Unary::kLog>(p, x, y, n); break;
    case Unary::kNeg: UnaryLoop<Unary::kNeg>(p, x, y, n); break;
    case Unary::kSqrt: UnaryLoop<Unary::kSqrt>(p, x, y, n); break;
    case Unary::kRelu: UnaryLoop<Unary::kRelu>(p, x, y, n); break;
    case Unary::kLeakyRelu: UnaryLoop<Unary::kLeakyRelu>(p, x, y, n); break;
    case Unary::kSelu: UnaryLoop<Unary::kSelu>(p, x, y, n); break;
    case Unary::kErf: UnaryLoop<Unary::kErf>(p, x, y, n); break;
    case Unary::kSoftplus: UnaryLoop<Unary::kSoftplus>(p, x, y, n); break;
    case Unary::kSoftsign: UnaryLoop<Unary::kSoftsign>(p, x, y, n); break;
    case Unary::kHardSigmoid: UnaryLoop<Unary::kHardSigmoid>(p, x, y, n); break;
    case Unary::kClip: UnaryLoop<Unary::kClip>(p, x, y, n); break;
  }
  if (derivative == nullptr) return;
  for (std::int32_t i = 0; i < n; ++i) derivative[i] = Derivative(op, x[i], y[i], p);
}

// Element conversions of "Cast": integers keep their low bits, floats are
// truncated toward zero first; nothing saturates.
template <typename In, typename Out>
inline Out CastValue(In x) {
  if constexpr (std::is_same_v<In, Out>) {
    return x;
  } else if constexpr (std::is_same_v<Out, float>) {
    return static_cast<float>(x);
  } else if constexpr (std::is_same_v<In, float>) {
    return LowBits<Out>(TruncateToInt32(x));
  } else {
    return LowBits<Out>(static_cast<std::int32_t>(x));
  }
}

}  // namespace op1
}  // namespace ferrolin
