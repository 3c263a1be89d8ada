// Small processors for graph tests: a counting pass-through, a pure delay
// that reports its latency, a 4-in 2-out summer and a source that plays a
// given signal. None allocates in process.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "music_dsp/dsp/audio_delay_line.h"
#include "music_dsp/processors/i_processor.h"
#include "music_dsp/processors/processor_state.h"
#include "music_dsp/processors/through_processor.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace Testing {

// What every test processor shares: fixed channel counts, no parameters.
class GraphTestProcessorBase : public IProcessor {
 public:
  GraphTestProcessorBase(int inputs, int outputs, int latency = 0)
      : inputs_(inputs), outputs_(outputs), latency_(latency) {}
  void prepare(const PreparationSettings&) override {}
  void reset() override {}
  int getLatencySamples() override { return latency_; }
  int getTailSamples() override { return 0; }
  int getNumInputChannels() override { return inputs_; }
  int getNumOutputChannels() override { return outputs_; }
  std::string getName() override { return "GraphTest"; }
  Parameters& getParameters() override { return parameters_; }
  std::vector<std::uint8_t> getState() override { return writeProcessorStateBytes(parameters_); }
  bool setState(std::vector<std::uint8_t> state) override {
    return readProcessorState(state, parameters_);
  }
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

 protected:
  Parameters parameters_;
  int inputs_;
  int outputs_;
  int latency_;
};

// Passes its block through and counts its process calls.
class CountingProcessor : public GraphTestProcessorBase {
 public:
  explicit CountingProcessor(int channels = 2, int latency = 0)
      : GraphTestProcessorBase(channels, channels, latency), through_(channels, channels) {}
  void process(const Core::Block& input, Core::Block& output) override {
    ++processCount;
    through_.process(input, output);
  }
  int processCount = 0;

 private:
  ThroughProcessor through_;
};

// Delays its audio by `latency` samples and says so.
class LatencyProcessor : public GraphTestProcessorBase {
 public:
  LatencyProcessor(int channels, int latency)
      : GraphTestProcessorBase(channels, channels, latency),
        lines_(static_cast<std::size_t>(channels), DSP::AudioDelayLine(latency)) {}
  void prepare(const PreparationSettings&) override { reset(); }
  void reset() override {
    for (auto& line : lines_) line.clear();
  }
  void process(const Core::Block& input, Core::Block& output) override {
    const int n = input.context.num_samples;
    for (int c = 0; c < inputs_; ++c) {
      lines_[static_cast<std::size_t>(c)].process(input.audio.getReadPointer(c, 0),
                                                  output.audio.getWritePointer(c, 0), n);
    }
  }

 private:
  std::vector<DSP::AudioDelayLine> lines_;
};

// Output channel c is input c plus input c + 2.
class SummingProcessor : public GraphTestProcessorBase {
 public:
  SummingProcessor() : GraphTestProcessorBase(4, 2) {}
  void process(const Core::Block& input, Core::Block& output) override {
    const int n = input.context.num_samples;
    for (int c = 0; c < 2; ++c) {
      const float* a = input.audio.getReadPointer(c, 0);
      const float* b = input.audio.getReadPointer(c + 2, 0);
      float* out = output.audio.getWritePointer(c, 0);
      for (int i = 0; i < n; ++i) out[i] = a[i] + b[i];
    }
  }
};

// Plays a signal on every output channel, block after block, then silence.
class SignalSourceProcessor : public GraphTestProcessorBase {
 public:
  SignalSourceProcessor(int channels, std::vector<float> signal)
      : GraphTestProcessorBase(0, channels), signal_(std::move(signal)) {}
  void reset() override { position_ = 0; }
  void process(const Core::Block&, Core::Block& output) override {
    const int n = output.context.num_samples;
    for (int i = 0; i < n; ++i, ++position_) {
      const float x = position_ < signal_.size() ? signal_[position_] : 0.0f;
      for (int c = 0; c < outputs_; ++c) output.audio.getWritePointer(c, 0)[i] = x;
    }
  }

 private:
  std::vector<float> signal_;
  std::size_t position_ = 0;
};

}  // namespace Testing
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
