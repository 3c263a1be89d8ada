// The interface of whole-signal effects, whose output length differs from
// their input length: the caller pushes input with process, asks how many
// output frames are ready with getAvailableFrames, and collects exactly that
// many with fetch into buses of its own.
//
// The reserved operations keep the table of virtual operations at its full
// width for effects built against it; nothing gives them behaviour and
// nothing calls them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_effect/src/audio_algorithm/time_scaler/parameter_descriptor.h"
#include "audio_effect/src/include/framework/bus.h"
#include "audio_effect/src/include/framework/parameter.h"

namespace ostrel {

class NonRealtimeEffect {
 public:
  NonRealtimeEffect() = default;
  NonRealtimeEffect(const NonRealtimeEffect&) = delete;
  NonRealtimeEffect& operator=(const NonRealtimeEffect&) = delete;
  virtual ~NonRealtimeEffect();

  virtual const char* getName() = 0;
  // Consumes the input in buses; 0, or a negative code of the effect.
  virtual int32_t process(std::vector<Bus>& buses, bool flag) = 0;
  virtual void reset() = 0;
  // Output frames ready for the next fetch.
  virtual uint64_t getAvailableFrames();
  // Writes the ready frames into buses; their number, or a negative code.
  virtual int64_t fetch(std::vector<Bus>& buses);
  virtual void reserved1(void* a, void* b);
  virtual void setParameter(const std::string& name, float value);
  virtual std::vector<Parameter*> getParameters();
  // Throws std::invalid_argument for a name the effect does not have.
  virtual Parameter& getParameter(const std::string& name) = 0;
  virtual std::vector<ParameterDescriptor> getParameterDescriptors();
  // The input block length; process takes whole multiples of it.
  virtual int64_t getBlockSize();
  virtual void reserved2(void* a);
  virtual int64_t reserved3();
  virtual int64_t reserved4(void* a, void* b);
  virtual int64_t reserved5(void* a, void* b);
  virtual bool reserved6(void* a);
  virtual std::vector<void*> reserved7();
  // Input frames taken in before the first output frame.
  virtual int64_t getInputLatency();
  virtual int32_t reserved8();
  virtual int32_t reserved9();
};

}  // namespace ostrel
