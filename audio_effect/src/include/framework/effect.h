// The base of every realtime effect: one virtual interface of 27 operations,
// the list of the effect's registered parameters, a resource root folder and
// a shared context that a cascade hands to the effects it builds.
//
// A derived effect declares its parameters as members registered in
// parameters_, e.g. `Parameter gain_{parameters_, "gain", 1.0f, 0.0f, 4.0f};`,
// and overrides at least getName, reset and process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/include/framework/bus.h"
#include "audio_effect/src/include/framework/parameter.h"

namespace ostrel {

class Effect {
 public:
  Effect();
  // The parameter list points into this object, so effects are not copied.
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;
  virtual ~Effect();

  // The effect's registry name ("aec", "agc", "cascade" ...).
  virtual const char* getName() = 0;
  // Sets the first registered parameter of that name, unclamped; an unknown
  // name logs a warning and changes nothing.
  virtual void setParameter(const std::string& name, float value);
  // Logs and sets each entry in key order through setParameter.
  virtual void setParameters(const std::map<std::string, float>& values);
  virtual bool setChunk(const std::vector<uint8_t>& bytes);
  virtual bool getChunk(std::vector<uint8_t>& bytes);
  // The delay in samples that the effect adds.
  virtual int64_t getLatency();
  // The frame length the effect works in internally; 0 when it takes any.
  virtual int64_t getBlockSize();
  virtual void reset() = 0;
  // Processes the buses in place and answers the number of valid samples per
  // channel now in them; a negative value is an error code.
  virtual int32_t process(std::vector<Bus>& buses) = 0;
  virtual bool getFlag();
  virtual void setFlag(bool value);
  virtual void setResRoot(std::string folder);
  virtual std::string getResRoot();
  virtual bool seek(int64_t position, int32_t mode);
  virtual bool seekSeconds(double position, int32_t mode);
  virtual void updatePosition(int64_t position);
  // 0 "Master", 1 "Sidechain", any other "Aux".
  virtual const char* getBusName(int index);
  virtual int32_t getNumInputBuses();
  virtual int32_t getNumOutputBuses();
  virtual void setExtraValue(int64_t value);
  virtual int32_t getExtraCount();
  virtual std::string getModelFileName();
  virtual void loadModel(const char* data, size_t size);
  virtual void loadModelShared(const std::shared_ptr<char[]> data, size_t size);
  virtual void setSharedContext(std::shared_ptr<void> context);
  virtual std::shared_ptr<void> getSharedContext();

  // The first registered parameter of that name; throws std::invalid_argument
  // "Invalid parameter name: <name>" when there is none.
  Parameter& getParameter(const std::string& name);
  // Every registered parameter, in registration order.
  const std::vector<Parameter*>& getParameterList() const { return parameters_; }

 protected:
  std::vector<Parameter*> parameters_;
  std::string resRoot_;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
