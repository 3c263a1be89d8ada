/*
 * Multiplies a run of floats by one gain and stores or adds the products. The mode arrives at run
 * time; the switch in runPlain or runAvx turns it into a template argument, so the sample loops
 * hold no mode test. scaleSamples calls through a pointer picked from the CPU's features, and the
 * run length comes from the source span alone.
 */
#include "common_util/sample_scale.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "common_util/cpu_features.h"

namespace kivocore {
namespace {

template <ScaleMode kMode>
inline void put(float& to, float value) {
  if constexpr (kMode == ScaleMode::kWrite) {
    to = value;
  } else if constexpr (kMode == ScaleMode::kOverSilence) {
    // Adding to +0 turns a -0 product into +0, which a plain assignment would keep as -0.
    to = 0.0f + value;
  } else {
    to += value;
  }
}

template <ScaleMode kMode>
void plainRun(const float* from, float* to, std::size_t n, float gain) {
  for (std::size_t i = 0; i < n; ++i) put<kMode>(to[i], from[i] * gain);
}

#if defined(__x86_64__) || defined(__i386__)
// The attribute permits AVX instructions in this function alone, so call it only once the CPU is
// known to have them. Each block is loaded before it is stored, which keeps from == to valid.
template <ScaleMode kMode>
__attribute__((target("avx"))) void avxRun(const float* from, float* to, std::size_t n,
                                           float gain) {
  const __m256 g = _mm256_set1_ps(gain);
  std::size_t i = 0;
  // With n = 19, blocks start at 0 and 8 and the scalar loop takes samples 16 to 18. Testing i + 8
  // <= n avoids n - 8, which would wrap for short runs.
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(from + i), g);
    if constexpr (kMode == ScaleMode::kWrite) {
      _mm256_storeu_ps(to + i, v);
    } else if constexpr (kMode == ScaleMode::kOverSilence) {
      _mm256_storeu_ps(to + i, _mm256_add_ps(_mm256_setzero_ps(), v));
    } else {
      _mm256_storeu_ps(to + i, _mm256_add_ps(_mm256_loadu_ps(to + i), v));
    }
  }
  for (; i < n; ++i) put<kMode>(to[i], from[i] * gain);
}
#endif

void runPlain(ScaleMode mode, const float* from, float* to, std::size_t n, float gain) {
  switch (mode) {
    case ScaleMode::kWrite:
      return plainRun<ScaleMode::kWrite>(from, to, n, gain);
    case ScaleMode::kOverSilence:
      return plainRun<ScaleMode::kOverSilence>(from, to, n, gain);
    case ScaleMode::kAdd:
      return plainRun<ScaleMode::kAdd>(from, to, n, gain);
  }
}

#if defined(__x86_64__) || defined(__i386__)
void runAvx(ScaleMode mode, const float* from, float* to, std::size_t n, float gain) {
  switch (mode) {
    case ScaleMode::kWrite:
      return avxRun<ScaleMode::kWrite>(from, to, n, gain);
    case ScaleMode::kOverSilence:
      return avxRun<ScaleMode::kOverSilence>(from, to, n, gain);
    case ScaleMode::kAdd:
      return avxRun<ScaleMode::kAdd>(from, to, n, gain);
  }
}
#endif

using RunForm = void (*)(ScaleMode, const float*, float*, std::size_t, float);

RunForm chosenRun() {
#if defined(__x86_64__) || defined(__i386__)
  // AVX2 implies the AVX that runAvx needs. The local static is initialised once, even if threads
  // race to the first call.
  static const RunForm form = cpuFeatures().avx2 ? runAvx : runPlain;
#else
  static const RunForm form = runPlain;
#endif
  return form;
}

}  // namespace

void scaleSamples(ScaleMode mode, span<const float> from, span<float> to, float gain) {
  chosenRun()(mode, from.data(), to.data(), from.size(), gain);
}

void scaleSamples_Plain(ScaleMode mode, span<const float> from, span<float> to, float gain) {
  runPlain(mode, from.data(), to.data(), from.size(), gain);
}

#if defined(__x86_64__) || defined(__i386__)
void scaleSamples_AVX(ScaleMode mode, span<const float> from, span<float> to, float gain) {
  runAvx(mode, from.data(), to.data(), from.size(), gain);
}
#endif

}  // namespace kivocore
