// The non-realtime effect "nrt-timescaler": stretches or compresses audio in
// time without changing its pitch by the parameter "alpha" (output length
// about alpha times the input length), one TimeScaler per channel. Every
// fetch hands back a whole number of synthesis hops, complete and in stream
// order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/time_scaler/non_realtime_effect.h"

namespace ostrel {

class AETimeScaler : public NonRealtimeEffect {
 public:
  // Codes of process and fetch.
  static constexpr int32_t kNotOneBus = -1;
  static constexpr int32_t kWrongChannelCount = -2;
  static constexpr int32_t kWrongFrameCount = -3;

  // Throws std::invalid_argument when sampleRate or channels is below 1.
  AETimeScaler(int32_t sampleRate, int32_t channels);
  ~AETimeScaler() override;

  const char* getName() override;
  // Takes one bus of the effect's channel count whose length is a multiple of
  // getBlockSize; the flag is not read.
  int32_t process(std::vector<Bus>& buses, bool flag) override;
  // Restarts every channel's scaler; frames not yet fetched stay.
  void reset() override;
  // Starts a new signal: every scaler as new (no phase carried over from the
  // last one) and nothing held back or waiting to be fetched. With a span,
  // only input frames [signalBegin, signalEnd) of the new stream are signal,
  // the rest padding (TimeScaler::setSignalSpan).
  void restart();
  void restart(uint64_t signalBegin, uint64_t signalEnd);
  uint64_t getAvailableFrames() override;
  // Takes one bus of the effect's channel count and exactly
  // getAvailableFrames frames.
  int64_t fetch(std::vector<Bus>& buses) override;
  // "alpha" sets the time-scale factor; a factor TimeScaler::isValidAlpha
  // refuses is logged and leaves the previous one in place. Other names are
  // ignored.
  void setParameter(const std::string& name, float value) override;
  std::vector<Parameter*> getParameters() override;
  Parameter& getParameter(const std::string& name) override;
  std::vector<ParameterDescriptor> getParameterDescriptors() override;
  int64_t getBlockSize() override;
  // The output frames of one input block: the first channel's synthesis hop.
  uint64_t getSynthesisHop() const;
  int64_t getInputLatency() override;

  class Impl;

 private:
  Impl* impl_;
};

}  // namespace ostrel
