/*
 * Pads, crops, measures, compares and filters plain sample arrays, keeping no state between calls.
 * The pads share one placement rule, and the mirrored ones build their edges from the signal
 * already copied into the destination. TrimSilence chains the larger pieces: it takes centred
 * frame levels from ComputeFrameRms, has PowerToDb turn their squares into decibels relative to
 * the loudest frame, and copies the span between the first and last frame that pass.
 */
#include "kivo_engine/src/common/audio_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <ostream>
#include <memory>
#include <numeric>

#include "kivo_engine/src/common/log_message.h"

namespace kivo {
namespace {

// Where the signal sits in the padded run, or false when nothing is done.
bool Placement(int m, int n, int* left, int* right) {
  // An odd surplus puts the longer pad on the right: m = 5 in n = 8 gives left = 1 and right = 6,
  // so one value goes before and two after. On false the callers return with dst untouched.
  if (m <= 0 || n <= 0 || m > n) return false;
  *left = (n - m) / 2;
  *right = *left + m;
  return true;
}

// Pads dst[0 .. left) and dst[right .. n) from the copied signal by
// source(i), the signal index of padded position i (relative to the
// signal's start).
template <typename Index>
void FillEdges(float* dst, int left, int right, int n, Index source) {
  // Edges are read back out of dst, so the caller must have copied the signal to dst + left first.
  // Positions before the signal reach source as negative indices.
  const float* signal = dst + left;
  for (int i = 0; i < left; ++i) dst[i] = signal[source(i - left)];
  for (int i = right; i < n; ++i) dst[i] = signal[source(i - left)];
}

// i modulo a positive period, in [0, period).
int64_t Wrap(int64_t i, int64_t period) {
  // The remainder takes the sign of the dividend, so -1 % 6 is -1 and needs one period added to
  // become 5.
  const int64_t r = i % period;
  return r < 0 ? r + period : r;
}

// The frame length and hop TrimSilence always frames with.
constexpr int kTrimFrame = 2048;
constexpr int kTrimHop = 512;

}  // namespace

void CenterPad(const float* src, float* dst, int m, int n) { ConstantPad(src, dst, m, n, 0.0f); }

void ConstantPad(const float* src, float* dst, int m, int n, float value) {
  int left = 0, right = 0;
  if (!Placement(m, n, &left, &right)) return;
  std::fill(dst, dst + left, value);
  std::memcpy(dst + left, src, static_cast<size_t>(m) * sizeof(float));
  std::fill(dst + right, dst + n, value);
}

void ReflectPad(const float* src, float* dst, int m, int n) {
  int left = 0, right = 0;
  if (!Placement(m, n, &left, &right)) return;
  std::memcpy(dst + left, src, static_cast<size_t>(m) * sizeof(float));
  // For m = 1 the period below would be 0 and Wrap would divide by zero.
  if (m == 1) {
    std::fill(dst, dst + left, src[0]);
    std::fill(dst + right, dst + n, src[0]);
    return;
  }
  // Period 2 (m - 1): ... 2 1 | 0 1 ... m-1 | m-2 ... 1 0 1 ...
  const int64_t period = 2 * static_cast<int64_t>(m - 1);
  // For m = 4 the period is 6: i = -1 wraps to 5 and folds to 1, i = 4 folds to 2, and i = 6 wraps
  // to 0, so a pad longer than the signal keeps bouncing between its ends.
  FillEdges(dst, left, right, n, [m, period](int64_t i) {
    const int64_t j = Wrap(i, period);
    return j < m ? j : period - j;
  });
}

void SymmetricPad(const float* src, float* dst, int m, int n) {
  int left = 0, right = 0;
  if (!Placement(m, n, &left, &right)) return;
  std::memcpy(dst + left, src, static_cast<size_t>(m) * sizeof(float));
  // Period 2 m: ... 1 0 | 0 1 ... m-1 | m-1 ... 0 0 ...
  const int64_t period = 2 * static_cast<int64_t>(m);
  // The extra 1 in the fold repeats the edge sample: with m = 3 and period 6, i = -1 wraps to 5
  // and gives 0, and i = 3 gives 2. A one-sample signal has period 2 and needs no special case.
  FillEdges(dst, left, right, n, [m, period](int64_t i) {
    const int64_t j = Wrap(i, period);
    return j < m ? j : period - 1 - j;
  });
}

void EdgePad(const float* src, float* dst, int m, int n) {
  int left = 0, right = 0;
  if (!Placement(m, n, &left, &right)) return;
  std::fill(dst, dst + left, src[0]);
  std::memcpy(dst + left, src, static_cast<size_t>(m) * sizeof(float));
  std::fill(dst + right, dst + n, src[m - 1]);
}

// The longer length comes first here, the reverse of the pads; the offset rounds down as in
// Placement.
void CenterCropInt(const int32_t* src, int32_t* dst, int n, int m) {
  if (m <= 0 || m > n) return;
  std::memcpy(dst, src + (n - m) / 2, static_cast<size_t>(m) * sizeof(int32_t));
}

void ChunkApply(const float* src, float* dst, int k, int n) {
  if (k <= 0) return;
  // With k = 3 and n = 8 the copies start at 0, 3 and 6, the last taking 2 values. A k of 0 would
  // never advance d, hence the check above.
  for (int d = 0; d < n; d += k) {
    std::memcpy(dst + d, src, static_cast<size_t>(std::min(k, n - d)) * sizeof(float));
  }
}

// The two arrays must not overlap, since writing starts before all values are read. Offsets are
// formed in 64 bits because rows * cols can exceed an int.
void Transpose(const float* src, float* dst, int rows, int cols) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      dst[r + static_cast<int64_t>(rows) * c] = src[c + static_cast<int64_t>(cols) * r];
}

// n counts the floats in dst, so src supplies n / 2 pairs; with an odd n the last float of dst
// stays unwritten.
void SplitComplex(const std::complex<float>* src, float* dst, int n) {
  const int half = n / 2;
  for (int i = 0; i < half; ++i) {
    dst[i] = src[i].real();
    dst[half + i] = src[i].imag();
  }
}

void SplitComplex(const float* interleaved, float* dst, int n) {
  const int half = n / 2;
  for (int i = 0; i < half; ++i) {
    dst[i] = interleaved[2 * i];
    dst[half + i] = interleaved[2 * i + 1];
  }
}

// Clears the outputs first, so each early return leaves null and 0. With centre, frame j is
// centred on input sample j * hop, and an empty input still yields one frame of level 0.
void ComputeFrameRms(const float* samples, int count, float** out, int* frames,
                     int frame_length, int hop, bool centre, int pad_mode) {
  *out = nullptr;
  *frames = 0;
  if (count < 0 || frame_length <= 0 || hop <= 0) return;
  const float* s = samples;
  std::vector<float> padded;
  int64_t length = count;
  if (centre) {
    length = (pad_mode == kPadZeros || pad_mode == kPadReflect)
                 ? static_cast<int64_t>(count) + frame_length
                 : 0;
    // The pads take int lengths, so the sum is formed in 64 bits and refused before the casts
    // below could cut it.
    if (length > INT32_MAX) return;
    padded.assign(static_cast<size_t>(length), 0.0f);
    if (pad_mode == kPadZeros) {
      CenterPad(samples, padded.data(), count, static_cast<int>(length));
    } else {
      ReflectPad(samples, padded.data(), count, static_cast<int>(length));
    }
    s = padded.data();
  }
  if (length < frame_length) return;
  // Samples that do not fill a last frame are dropped: length 10, frame 4 and hop 3 give (10 - 4)
  // / 3 + 1 = 3 frames, starting at 0, 3 and 6.
  const int64_t n = (length - frame_length) / hop + 1;
  float* rms = new float[static_cast<size_t>(n)];
  for (int64_t j = 0; j < n; ++j) {
    const float* frame = s + j * hop;
    float sum = 0.0f;
    for (int i = 0; i < frame_length; ++i) sum += frame[i] * frame[i];
    rms[j] = std::sqrt(sum / static_cast<float>(frame_length));
  }
  *out = rms;
  *frames = static_cast<int>(n);
}

// The reference is settled before any output is written, which is what lets in and out be the same
// array. Inputs 1 and 0.01 with ref -1 and top_db 10 give reference 1 and raw results 0 and -20
// dB; the second is then raised to -10.
void PowerToDb(const float* in, float* out, int rows, int cols, float top_db, float ref) {
  const int64_t count = static_cast<int64_t>(rows) * cols;
  if (rows <= 0 || cols <= 0) return;
  const float amin = 1e-10f;
  float r = ref;
  if (ref == -1.0f) {
    r = -1.0f;
    for (int64_t i = 0; i < count; ++i) r = std::max(r, in[i]);  // NaN is skipped
  }
  // Keeps the divisor positive. When ref is -1 and the inputs are all zero, each ratio becomes 1
  // and the result 0 dB.
  r = std::max(amin, r);
  float largest = -1e9f;
  for (int64_t i = 0; i < count; ++i) {
    const float ratio = std::max(amin, in[i]) / r;
    out[i] = static_cast<float>(10.0 * static_cast<double>(std::log10(ratio)));
    largest = std::max(largest, out[i]);
  }
  if (top_db != -1.0f) {
    const float floor = largest - top_db;
    for (int64_t i = 0; i < count; ++i) out[i] = std::max(out[i], floor);
  }
}

void TrimSilence(const float* samples, int count, float** out, int* out_count, bool mono,
                 int /*frame_length*/, int hop, float top_db) {
  *out = nullptr;
  *out_count = 0;
  if (samples == nullptr || count <= 0) return;
  std::vector<float> mixed;
  const float* x = samples;
  int length = count;
  if (!mono) {
    // Only the levels use the mixed signal; the final copy comes from the interleaved input. An
    // odd trailing sample has no partner and is ignored.
    length = count / 2;
    mixed.resize(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) mixed[i] = (samples[2 * i] + samples[2 * i + 1]) / 2.0f;
    x = mixed.data();
  }
  float* levels = nullptr;
  int frames = 0;
  ComputeFrameRms(x, length, &levels, &frames, kTrimFrame, kTrimHop, true, kPadReflect);
  if (levels == nullptr) return;
  std::unique_ptr<float[]> owned(levels);
  // PowerToDb expects power, so the RMS values are squared. Its ref of -1 puts the loudest frame
  // at 0 dB, so the threshold is simply -top_db, and its top_db of -1 leaves out the floor.
  for (int j = 0; j < frames; ++j) levels[j] *= levels[j];
  PowerToDb(levels, levels, 1, frames, -1.0f, -1.0f);
  int first = -1, last = -1;
  for (int j = 0; j < frames; ++j) {
    if (!(levels[j] <= -top_db)) {  // a NaN level counts as sound
      if (first < 0) first = j;
      last = j;
    }
  }
  if (first < 0) return;
  int64_t start = static_cast<int64_t>(first) * hop;
  int64_t end = std::min<int64_t>(length, (static_cast<int64_t>(last) + 1) * hop);
  int64_t kept = end - start;
  if (kept <= 0 || start < 0) return;
  // Up to here start and kept count pairs; doubling them gives float offsets that never split a
  // pair.
  if (!mono) {
    start *= 2;
    kept *= 2;
  }
  float* result = new float[static_cast<size_t>(kept)];
  std::memcpy(result, samples + start, static_cast<size_t>(kept) * sizeof(float));
  *out = result;
  *out_count = static_cast<int>(kept);
}

float RmsOf(const float* values, int n) {
  if (n <= 0) return 0.0f;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += values[i] * values[i];
  return std::sqrt(sum / static_cast<float>(n));
}

float MeanOf(const float* values, int n) {
  if (n <= 0) return 0.0f;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += values[i];
  return sum / static_cast<float>(n);
}

void Log2Quantise(const float* in, float* out, int n, float ref) {
  const float base = ref / 16.0f;
  // An input equal to ref gives 4 and half of it gives 3; a zero input gives minus infinity.
  for (int i = 0; i < n; ++i) out[i] = std::log2(in[i] / base);
}

float Percentile(float* values, int n, float p) {
  if (n <= 0) return 0.0f;
  std::sort(values, values + n);
  const float q = static_cast<float>(static_cast<double>(p) / 100.0);
  // The rank runs from 0 to n - 1: values 1, 2, 3, 4 with p = 50 give pos 1.5, k 1 and frac 0.5,
  // hence 0.5 * 2 + 0.5 * 3 = 2.5.
  const float pos = static_cast<float>(n - 1) * q;
  // Clamped so that a p outside [0, 100] cannot read outside the values.
  const int k = std::min(std::max(static_cast<int>(pos), 0), n - 1);
  const float frac = pos - static_cast<float>(k);
  if (k == n - 1) return values[n - 1];
  return (1.0f - frac) * values[k] + frac * values[k + 1];
}

uint32_t ArgMax(const float* values, int n) {
  uint32_t best = 0;
  // The strict comparison keeps the earliest of equal values.
  for (int i = 1; i < n; ++i)
    if (values[i] > values[best]) best = static_cast<uint32_t>(i);
  return best;
}

uint32_t ArgMin(const float* values, int n) {
  uint32_t best = 0;
  for (int i = 1; i < n; ++i)
    if (values[i] < values[best]) best = static_cast<uint32_t>(i);
  return best;
}

// Sorts indices and leaves the values in place. std::sort is not stable, so equal values may come
// in either order.
std::vector<int32_t> ArgSort(const float* values, int n, bool descending) {
  std::vector<int32_t> order(static_cast<size_t>(std::max(n, 0)));
  std::iota(order.begin(), order.end(), 0);
  if (descending) {
    std::sort(order.begin(), order.end(), [values](int32_t a, int32_t b) { return values[a] > values[b]; });
  } else {
    std::sort(order.begin(), order.end(), [values](int32_t a, int32_t b) { return values[a] < values[b]; });
  }
  return order;
}

// 0.25 with one digit scales to 2.5, rounds to 2 and returns 0.2. nearbyint follows the current
// rounding mode, which is ties to even by default; negative digits round to tens, hundreds and so
// on.
float RoundTo(float x, int digits) {
  const float p = std::pow(10.0f, static_cast<float>(digits));
  return std::nearbyint(x * p) / p;
}

// Entries with a near-zero reference add nothing but still count in the divisor: a = {2, 5} and b
// = {1, 0} give about 1 / 2 = 0.5.
float MeanRelativeError(const float* a, const float* b, int n) {
  if (n <= 0) return 0.0f;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(b[i]) > 1e-8f) sum += std::fabs(a[i] - b[i]) / (std::fabs(b[i]) + 1e-8f);
  }
  return sum / static_cast<float>(n);
}

namespace {

template <typename T, typename Max>
float MeanAbsDiffOf(const T* a, const T* b, int n, Max* max_out) {
  if (max_out != nullptr) *max_out = 0;
  if (n <= 0) return 0.0f;
  float sum = 0.0f;
  Max largest = 0;
  for (int i = 0; i < n; ++i) {
    const Max d = a[i] > b[i] ? static_cast<Max>(a[i] - b[i]) : static_cast<Max>(b[i] - a[i]);
    sum += static_cast<float>(d);
    largest = std::max(largest, d);
  }
  if (max_out != nullptr) *max_out = largest;
  return sum / static_cast<float>(n);
}

}  // namespace

float MeanAbsDiff(const uint8_t* a, const uint8_t* b, int n, float* max_out) {
  return MeanAbsDiffOf(a, b, n, max_out);
}

float MeanAbsDiff(const float* a, const float* b, int n, float* max_out) {
  return MeanAbsDiffOf(a, b, n, max_out);
}

float MeanAbsDiff(const int32_t* a, const int32_t* b, int n, int32_t* max_out) {
  // Differences of 32-bit values can exceed 32 bits; taken in 64.
  if (max_out != nullptr) *max_out = 0;
  if (n <= 0) return 0.0f;
  float sum = 0.0f;
  int64_t largest = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t d = std::llabs(static_cast<int64_t>(a[i]) - b[i]);
    sum += static_cast<float>(d);
    largest = std::max(largest, d);
  }
  // The mean uses the full differences, but the reported maximum is capped: INT32_MAX against
  // INT32_MIN differs by 4294967295 and is reported as 2147483647.
  if (max_out != nullptr) *max_out = static_cast<int32_t>(std::min<int64_t>(largest, INT32_MAX));
  return sum / static_cast<float>(n);
}

float MeanAbsDiffLogged(const float* a, const float* b, int n) {
  if (n <= 0) return 0.0f;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float d = std::fabs(a[i] - b[i]);
    if (d > 0.001f) KIVO_LOG(kLogInfo) << i << " " << a[i] << " " << b[i];
    sum += d;
  }
  return sum / static_cast<float>(n);
}


void PrintMatrix(std::ostream& out, const float* values, int rows, int cols, int row_step,
                 int col_step) {
  if (row_step <= 0 || col_step <= 0) return;
  for (int r = 0; r < rows; r += row_step) {
    for (int c = 0; c < cols; c += col_step) out << values[static_cast<int64_t>(r) * cols + c] << " ";
    out << "\n";
  }
  out.flush();
}

void PreEmphasis(std::vector<float>& samples, float coef) {
  // Runs from the end so that samples[i - 1] is still unfiltered: 1, 2, 3 with coef 0.5 become 1,
  // 1.5, 2. Sample 0 has no predecessor and stays, and an empty vector never enters the body.
  for (size_t i = samples.size(); i-- > 1;) samples[i] -= coef * samples[i - 1];
}

void DeEmphasis(std::vector<float>& samples, float coef) {
  // Runs forward because each step needs the previous sample already restored: 1, 1.5, 2 with coef
  // 0.5 turn back into 1, 2, 3.
  for (size_t i = 1; i < samples.size(); ++i) samples[i] += coef * samples[i - 1];
}

uint64_t ResampleByAverage(const std::vector<float>& input, std::vector<float>& output,
                           uint32_t from_rate, uint32_t to_rate) {
  if (to_rate == 0 || from_rate < to_rate) {
    output.clear();
    return 0;
  }
  const size_t size = input.size();
  // The count rounds down: 7 samples from rate 2 to rate 1 give 3. output must be a different
  // vector from input, as it is resized before input is read.
  const size_t count = static_cast<size_t>(static_cast<float>(size) *
                                           (static_cast<float>(to_rate) / static_cast<float>(from_rate)));
  output.resize(count);
  const double step = static_cast<double>(from_rate) / to_rate;
  for (size_t i = 0; i < count; ++i) {
    const double e = static_cast<double>(i) * step;
    const double h = static_cast<double>(i + 1) * step;
    size_t k = static_cast<size_t>(e);
    double sum = k < size ? input[k] : 0.0;
    for (++k; static_cast<double>(k + 1) < h && k < size; ++k) sum += input[k];
    if (k < size) sum += input[k] * (h - static_cast<double>(k));
    output[i] = static_cast<float>(sum / (h - e));
  }
  return count;
}

}  // namespace kivo
