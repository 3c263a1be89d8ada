// The bounds on what a model's settings may make one Forward cost, and the
// check each model family runs on its settings at Init. Settings that could
// run but would make the work or the memory per input sample (or per call)
// grow without a bound -- a hop of one sample under a long frame, a chunk
// of a billion frames, a network run every frame -- are refused with 615
// and one ERROR line naming each setting beyond its bound. Every bound sits
// well above the largest real setting (noted beside it).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kivo {

// Init status for settings beyond the bounds.
constexpr int kSettingsBeyondBounds = 615;

namespace model_bounds {

// Rates of a model that counts seconds in samples: the rates hosts play
// (real: 11025 to 44100).
constexpr int64_t kMinSampleRate = 1000;
constexpr int64_t kMaxSampleRate = 384000;
// fft_len and window_len (real: at most 4096).
constexpr int64_t kMaxFrameLen = 16384;
// Frames that overlap one sample, the frame length over frame_shift
// (real: at most about 10).
constexpr int64_t kMaxFrameOverlap = 64;
// The transform's work per sample, TransformWork(fft_len) / frame_shift: a
// length with a large prime factor costs as much as a transform that many
// times longer (real: at most about 100; 832 for a 16384-point transform
// every 256 samples).
constexpr int64_t kMaxTransformWorkPerSample = 1024;
// Feature bands (mel_dim, mfcc_dim and other widths of a frame or a row,
// such as position_dim): the mel bank's own limit (real: at most 256).
constexpr int64_t kMaxBands = 4096;
// Bands of a feature frame per sample of hop: the feature matrix against
// the signal (real: at most 0.8).
constexpr int64_t kMaxBandsPerSample = 32;
// Mel bank products per input sample, bins x bands / frame_shift (real: at
// most 256).
constexpr int64_t kMaxBankCellsPerSample = 4096;
// Frames of one network chunk or context window (real: at most 2580).
constexpr int64_t kMaxChunkFrames = 65536;
// Values of one network input (real: at most 5.2 million, a batch of 32
// segment spectrograms).
constexpr int64_t kMaxNetworkValues = int64_t{1} << 25;
// Network input values per input sample, the chunks' overlap included
// (real: at most about 3).
constexpr int64_t kMaxNetworkValuesPerSample = 256;
// Input samples between two network runs (real: at least 160).
constexpr int64_t kMinSamplesPerRun = 16;
// Samples of one segment a model cuts, repeats or pads the signal into
// (real: at most 30 s at 22050 Hz).
constexpr int64_t kMaxSegmentSamples = int64_t{1} << 24;
// Values of one class or output list (real: at most 533 classes).
constexpr int64_t kMaxOutputValues = 65536;
// Bar lengths the down-beat tracker tries at once (real: 2).
constexpr int64_t kMaxBarLengths = 8;

// The product of settings (each at least 0), saturated at INT64_MAX: a
// product of three 32-bit settings would overflow.
int64_t Product(std::initializer_list<int64_t> factors);

// The work of one real transform of `fft_len` points as the FFT does it:
// the half length times the sum of its prime factors (n log2 n - n for a
// power of two). 0 below 2 points.
int64_t TransformWork(int64_t fft_len);

}  // namespace model_bounds

// Collects the settings of one model that lie beyond the bounds. A value
// below 1 is left to the model's own checks (it could never run, which is
// another status), so each check passes it.
class SettingsBounds {
 public:
  explicit SettingsBounds(std::string model) : model_(std::move(model)) {}

  // `setting` (its key, or how it is derived from the keys) at most `bound`.
  SettingsBounds& AtMost(const std::string& setting, int64_t value, int64_t bound);
  // `setting` at least `bound` when it is at least 1.
  SettingsBounds& AtLeast(const std::string& setting, int64_t value, int64_t bound);
  // "sample_rate" from kMinSampleRate to kMaxSampleRate.
  SettingsBounds& SampleRate(int64_t sample_rate);
  // The framing of a spectrum front end: fft_len and window_len (0 meaning
  // fft_len) at most kMaxFrameLen, the longer of them at most
  // kMaxFrameOverlap hops, the transform's work at most
  // kMaxTransformWorkPerSample a sample; with `bands` (the feature's
  // mel_dim; 0 for the spectrum itself) at most kMaxBands,
  // kMaxBandsPerSample per sample of hop and kMaxBankCellsPerSample mel
  // bank products per sample.
  SettingsBounds& Frame(int64_t fft_len, int64_t window_len, int64_t frame_shift,
                        int64_t bands = 0);
  // Network runs of `values` input values, one every `stride` input
  // samples: at most kMaxNetworkValues values, kMaxNetworkValuesPerSample
  // per sample, and at least kMinSamplesPerRun samples apart.
  SettingsBounds& Runs(const std::string& values_setting, int64_t values,
                       const std::string& stride_setting, int64_t stride);

  // 0 when every setting lies within its bound, else 615 after one ERROR
  // line "<model> settings beyond the bounds: <setting> <value> (at most
  // <bound>), ...".
  int Status() const;

 private:
  void Beyond(const std::string& setting, int64_t value, const char* relation, int64_t bound);

  std::string model_;
  std::vector<std::string> beyond_;
};

}  // namespace kivo
