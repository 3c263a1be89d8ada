// The shape the Compressor and the Limiter share around the dynamics core:
// a parameter record with a bypass and smoothers, target and smoothed
// settings read once per block, 50 ms smoothing, and the smoothed look-ahead
// reported as latency and tail. Derived (by CRTP) supplies readTargets,
// snapSmoothers and step, the per-sample hand-over to the core.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "music_dsp/dsp/compressor.h"
#include "music_dsp/processors/i_processor.h"
#include "music_dsp/processors/processor_state.h"
#include "music_dsp/processors/stereo_effect_processing.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {

template <typename Derived, typename Record, typename Settings>
class CompressorCoreProcessor : public IProcessor {
 public:
  static constexpr float kSmoothingTimeMs = 50.0f;

  void prepare(const PreparationSettings& settings) override {
    sampleRate = settings.sample_rate;
    core.setSampleRate(sampleRate);
    StereoEffectProcessing::setSmoothingTime(record.smoothers, kSmoothingTimeMs, sampleRate);
    reset();
  }
  // Re-reads the parameters and snaps the smoothers: no glide afterwards.
  void reset() override {
    target = self().readTargets();
    smoothed = target;
    core.reset();
    self().snapSmoothers();
  }
  // While bypassed neither the core nor the smoothers advance.
  void process(const Core::Block& input, Core::Block& output) override {
    applyBlockParameterChanges(record.parameters, input.parameter_changes);
    StereoEffectProcessing::processStereoBlock(
        input, output, record.parameters[record.bypass].getBoolValue(),
        [this] { target = self().readTargets(); },
        [this](float left, float right) { return self().step(left, right); });
  }
  // The smoothed look-ahead in samples, as of the last running block.
  int getLatencySamples() override {
    return DSP::lookaheadSamples(smoothed.lookaheadMs, sampleRate);
  }
  int getTailSamples() override { return getLatencySamples(); }
  int getNumInputChannels() override { return 2; }
  int getNumOutputChannels() override { return 2; }
  Parameters& getParameters() override { return record.parameters; }
  std::vector<std::uint8_t> getState() override {
    return writeProcessorStateBytes(record.parameters);
  }
  bool setState(std::vector<std::uint8_t> state) override {
    return readProcessorState(state, record.parameters);
  }
  std::shared_ptr<void> getCompanionObject() override { return nullptr; }

  const DSP::Compressor& getCore() const { return core; }

 protected:
  explicit CompressorCoreProcessor(Record r) : record(std::move(r)) {}

  Record record;
  Settings target;
  Settings smoothed;
  DSP::Compressor core;
  double sampleRate = 0.0;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
