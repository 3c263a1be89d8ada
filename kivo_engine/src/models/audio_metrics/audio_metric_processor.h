// The base of the block-wise audio measurements: a processor is set up with
// init and prepare, fed blocks with process, and asked for its results as
// often as wanted (each answer is worked out afresh from the running sums).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kivo_engine/src/models/audio_metrics/am_audio_buffer.h"

namespace kivo {
namespace AudioMetrics {

// One result: two flag bytes (0 here), the values and a text (empty here).
struct ResultEntry {
  uint8_t flags[2] = {0, 0};
  std::vector<float> values;
  std::string text;
};

using Results = std::map<int, std::vector<ResultEntry>>;

// Result codes.
constexpr int kResultPhaseCheck = 10;  // issue flag, RMS before and after downmix (dB)
constexpr int kResultRms = 11;         // left RMS and, in stereo, right RMS (dBFS)
constexpr int kResultPeak = 12;        // peak (dBFS)
constexpr int kResultMinimum = 13;     // quietest non-zero sample (dBFS)

class AudioMetricProcessor {
 public:
  AudioMetricProcessor() = default;
  virtual ~AudioMetricProcessor() = default;
  AudioMetricProcessor(const AudioMetricProcessor&) = delete;
  AudioMetricProcessor& operator=(const AudioMetricProcessor&) = delete;

  virtual std::string name() const = 0;
  void init(double sample_rate, int block_size) {
    sample_rate_ = sample_rate;
    block_size_ = block_size;
  }
  virtual void prepare(double sample_rate, int num_channels, int block_size) = 0;
  // Starts a new measurement.
  virtual void reset() = 0;
  virtual void hook() = 0;
  virtual void process(const AmAudioBuffer& block) = 0;
  virtual Results frameResults() const = 0;
  virtual Results results() const = 0;

  double sample_rate() const { return sample_rate_; }
  int block_size() const { return block_size_; }

 private:
  double sample_rate_ = 0.0;
  int block_size_ = 0;
};

}  // namespace AudioMetrics
}  // namespace kivo
