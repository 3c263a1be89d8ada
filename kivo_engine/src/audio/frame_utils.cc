#include "kivo_engine/src/audio/frame_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {

namespace {

// The generator's seed record of one Dither call; the draw advances the
// process-wide sequence even when no noise is added.
struct RandomState {
  RandomState() : seed(std::rand() + 27437) {}
  int seed;
};

}  // namespace

int RoundUpToNearestPowerOfTwo(int n) {
  if (n < 0) KIVO_LOG(kLogError) << "Input number non-positive (" << n << ").\n";
  if (n <= 0 || n > (1 << 30)) return 0;
  --n;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

// Scaled by the generator's own range: a fixed 15-bit divisor would give
// values above 1 (and NaN noise) where RAND_MAX is 2^31 - 1.
float RandUniform() {
  return static_cast<float>((std::rand() + 1.0) / (static_cast<double>(RAND_MAX) + 2.0));
}

float RandGauss() {
  const float u1 = RandUniform();
  const float u2 = RandUniform();
  return std::sqrt(static_cast<float>(-2.0 * std::log(static_cast<double>(u1)))) *
         std::cos(static_cast<float>(6.283185307179586 * static_cast<double>(u2)));
}

float Dither(float* samples, int n, float dither) {
  const RandomState state;
  (void)state;
  float sum = 0.0f;
  if (dither != 0.0f) {
    for (int i = 0; i < n; ++i) {
      samples[i] += RandGauss() * dither;
      sum += samples[i];
    }
  } else {
    for (int i = 0; i < n; ++i) sum += samples[i];
  }
  return sum;
}

void PreEmphasize(float* samples, int n, float coeff) {
  if (!(coeff > 0.0f && coeff <= 1.0f) || n <= 0) return;
  for (int i = n - 1; i > 0; --i) samples[i] -= coeff * samples[i - 1];
  samples[0] -= coeff * samples[0];
}

namespace {

// The 8-bit column code: a global range and, per column, four 16-bit
// percentiles between which the bytes are spread 64 / 128 / 63 codes wide.
struct GlobalRange {
  float min = 0.0f;
  float range = 0.0f;
};

uint16_t FloatToUint16(const GlobalRange& g, float value) {
  float f = (value - g.min) / g.range;
  f = std::min(1.0f, std::max(0.0f, f));
  return static_cast<uint16_t>(f * 65535.0f + 0.499f);
}

float Uint16ToFloat(const GlobalRange& g, uint16_t value) {
  return g.min + g.range * 1.52590218966964e-05f * value;
}

uint8_t FloatToByte(float p0, float p25, float p75, float p100, float value) {
  int code;
  if (value < p25) {
    code = static_cast<int>((value - p0) / (p25 - p0) * 64.0f + 0.5f);
    code = std::min(64, std::max(0, code));
  } else if (value < p75) {
    code = static_cast<int>((value - p25) / (p75 - p25) * 128.0f + 0.5f);
    code = std::min(192, std::max(64, 64 + code));
  } else {
    code = static_cast<int>((value - p75) / (p100 - p75) * 63.0f + 0.5f);
    code = std::min(255, std::max(192, 192 + code));
  }
  return static_cast<uint8_t>(code);
}

float ByteToFloat(float p0, float p25, float p75, float p100, uint8_t code) {
  if (code <= 64) return p0 + (p25 - p0) * code * (1.0f / 64.0f);
  if (code <= 192) return p25 + (p75 - p25) * (code - 64) * (1.0f / 128.0f);
  return p75 + (p100 - p75) * (code - 192) * (1.0f / 63.0f);
}

}  // namespace

bool CompressRoundTrip(const float* in, float* out, int rows, int cols) {
  if (in == nullptr || out == nullptr || rows < 1 || cols < 1) {
    KIVO_LOG(kLogError) << "CompressRoundTrip needs a matrix, got " << rows << " x " << cols
                        << ".\n";
    return false;
  }
  const int64_t count = int64_t{rows} * cols;
  const auto minmax = std::minmax_element(in, in + count);
  float min = *minmax.first;
  float max = *minmax.second;
  if (max == min) max = min + (1.0f + std::fabs(min));
  const GlobalRange g{min, max - min};

  std::vector<float> column(static_cast<size_t>(rows));
  std::vector<uint8_t> bytes(static_cast<size_t>(rows));
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) column[r] = in[int64_t{r} * cols + c];
    uint16_t p[4];
    if (rows >= 5) {
      const int q = rows / 4;
      const int positions[4] = {0, q, 3 * q, rows - 1};
      for (int k = 0; k < 4; ++k) {
        std::nth_element(column.begin(), column.begin() + positions[k], column.end());
        p[k] = FloatToUint16(g, column[positions[k]]);
      }
    } else {
      std::sort(column.begin(), column.end());
      for (int k = 0; k < 4; ++k) {
        p[k] = k < rows ? FloatToUint16(g, column[k]) : static_cast<uint16_t>(p[k - 1] + 1);
      }
    }
    const uint16_t h0 = std::min<uint16_t>(p[0], 65532);
    const uint16_t h25 = std::min<uint16_t>(std::max<uint16_t>(p[1], h0 + 1), 65533);
    const uint16_t h75 = std::min<uint16_t>(std::max<uint16_t>(p[2], h25 + 1), 65534);
    const uint16_t h100 = std::max<uint16_t>(p[3], h75 + 1);
    const float p0 = Uint16ToFloat(g, h0), p25 = Uint16ToFloat(g, h25);
    const float p75 = Uint16ToFloat(g, h75), p100 = Uint16ToFloat(g, h100);
    for (int r = 0; r < rows; ++r) {
      bytes[r] = FloatToByte(p0, p25, p75, p100, in[int64_t{r} * cols + c]);
    }
    for (int r = 0; r < rows; ++r) {
      out[int64_t{r} * cols + c] = ByteToFloat(p0, p25, p75, p100, bytes[r]);
    }
  }
  return true;
}

namespace {

constexpr int kStatsWidth = kCmvnMaxDim + 1;

// Row 0: sums, frame count at index dim; row 1: sums of squares.
struct CmvnStats {
  double values[2][kStatsWidth] = {};
};

}  // namespace

bool OnlineCmvn::Apply(OnlineCmvnOptions options, std::vector<std::vector<double>> global_stats,
                       float* features, int num_frames, int dim) {
  const bool global_ok = global_stats.size() >= 2 &&
                         global_stats[0].size() >= static_cast<size_t>(kStatsWidth) &&
                         global_stats[1].size() >= static_cast<size_t>(kStatsWidth);
  if (features == nullptr || num_frames < 1 || dim < 1 || dim > kCmvnMaxDim ||
      options.modulus < 1 || options.ring_buffer_size < 1 || !global_ok) {
    KIVO_LOG(kLogError) << "OnlineCmvn refused: " << num_frames << " frames of dim " << dim
                        << " (1 to " << kCmvnMaxDim << "), modulus " << options.modulus << ", ring "
                        << options.ring_buffer_size
                        << (global_ok ? "" : ", global statistics shorter than 2 x 41") << ".\n";
    return false;
  }
  const std::vector<float> input(features, features + int64_t{num_frames} * dim);
  std::vector<CmvnStats> modulus_cache;
  std::vector<std::pair<int, CmvnStats>> ring(static_cast<size_t>(options.ring_buffer_size),
                                              {-1, CmvnStats()});
  const int modulus = options.modulus;
  const int ring_size = options.ring_buffer_size;
  const double global_count = global_stats[0][dim];

  for (int t = 0; t < num_frames; ++t) {
    // The most recent cached statistics at or before t.
    int from = -1;
    CmvnStats stats;
    bool found = false;
    for (int f = t; f >= 0 && f >= t - ring_size; --f) {
      if (f % modulus == 0) break;
      const auto& slot = ring[static_cast<size_t>(f % ring_size)];
      if (slot.first == f) {
        stats = slot.second;
        from = f;
        found = true;
        break;
      }
    }
    if (!found && !modulus_cache.empty()) {
      const size_t index = std::min(static_cast<size_t>(t / modulus), modulus_cache.size() - 1);
      stats = modulus_cache[index];
      from = static_cast<int>(index) * modulus;
    }
    // Forward to t, caching every frame passed.
    for (int f = from + 1; f <= t; ++f) {
      const float* frame = &input[static_cast<size_t>(f) * dim];
      for (int d = 0; d < dim; ++d) {
        stats.values[0][d] += frame[d];
        if (options.normalize_variance) stats.values[1][d] += double{frame[d]} * frame[d];
      }
      stats.values[0][dim] += 1.0;
      const int old = f - options.cmn_window;
      if (old >= 0) {
        const float* gone = &input[static_cast<size_t>(old) * dim];
        for (int d = 0; d < dim; ++d) {
          stats.values[0][d] -= gone[d];
          if (options.normalize_variance) stats.values[1][d] -= double{gone[d]} * gone[d];
        }
        stats.values[0][dim] -= 1.0;
      }
      if (f % modulus == 0) {
        const size_t index = static_cast<size_t>(f / modulus);
        if (index >= modulus_cache.size()) {
          modulus_cache.push_back(stats);
        } else {
          KIVO_LOG(kLogWarning) << "Did not expect to reach this part of code.\n";
          modulus_cache[index] = stats;
        }
      } else {
        ring[static_cast<size_t>(f % ring_size)] = {f, stats};
      }
    }
    // While the window is not full, borrow frames from the global
    // statistics (none when they hold no frames).
    const double count = stats.values[0][dim];
    if (count < options.cmn_window && global_count > 0.0) {
      const double borrowed = std::min<double>(options.cmn_window - count, options.global_frames);
      if (borrowed > 0.0) {
        const double scale = borrowed / global_count;
        for (int row = 0; row < 2; ++row) {
          for (int d = 0; d < kStatsWidth; ++d) {
            stats.values[row][d] += scale * global_stats[row][d];
          }
        }
      }
    }
    const double frames = stats.values[0][dim];
    float* frame = features + int64_t{t} * dim;
    for (int d = 0; d < dim; ++d) {
      frame[d] += static_cast<float>(-stats.values[0][d] / frames);
    }
  }
  return true;
}

bool ComputeDeltas(const DeltaOptions& options, int num_frames, int dim, const float* in,
                   float* out) {
  if (in == nullptr || out == nullptr || options.window < 1 || options.order < 0 ||
      num_frames < 1 || dim < 1) {
    KIVO_LOG(kLogError) << "ComputeDeltas refused: order " << options.order << ", window "
                        << options.window << ", " << num_frames << " x " << dim << ".\n";
    return false;
  }
  const int order = options.order;
  const int window = options.window;
  std::vector<std::vector<float>> scales(static_cast<size_t>(order) + 1);
  scales[0] = {1.0f};
  for (int i = 1; i <= order; ++i) {
    const std::vector<float>& prev = scales[i - 1];
    std::vector<float>& cur = scales[i];
    const int prev_offset = (static_cast<int>(prev.size()) - 1) / 2;
    const int cur_offset = prev_offset + window;
    cur.assign(prev.size() + 2 * static_cast<size_t>(window), 0.0f);
    float normaliser = 0.0f;
    for (int j = -window; j <= window; ++j) {
      normaliser += static_cast<float>(j * j);
      for (int k = -prev_offset; k <= prev_offset; ++k) {
        cur[j + k + cur_offset] += static_cast<float>(j) * prev[k + prev_offset];
      }
    }
    for (float& v : cur) v = static_cast<float>(v * (1.0 / normaliser));
  }
  for (int r = 0; r < num_frames; ++r) {
    for (int i = 0; i <= order; ++i) {
      const std::vector<float>& scale = scales[i];
      const int max_offset = (static_cast<int>(scale.size()) - 1) / 2;
      float* block = out + (int64_t{r} * (order + 1) + i) * dim;
      for (int o = -max_offset; o <= max_offset; ++o) {
        const float s = scale[o + max_offset];
        if (s == 0.0f) continue;
        const int row = std::min(std::max(r + o, 0), num_frames - 1);
        const float* source = in + int64_t{row} * dim;
        for (int d = 0; d < dim; ++d) block[d] += s * source[d];
      }
    }
  }
  return true;
}

}  // namespace kivo
