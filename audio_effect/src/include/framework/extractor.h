// The base of the analysis extractors: blocks of audio go in through process,
// feature values come out of getFrameFeatures (per analysis frame) and
// getOverallFeatures (a summary over the stream). The base holds no state;
// extractors are owned through std::unique_ptr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio_effect/src/include/framework/bus.h"
#include "audio_effect/src/include/framework/feature.h"

namespace ostrel {

class Extractor {
 public:
  Extractor() = default;
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // Analyses the buses; answers the samples per channel taken, or a negative
  // status.
  virtual int32_t process(std::vector<Bus>& buses) = 0;
  virtual void reset() = 0;
  virtual void reserved1(void* first, void* second);
  virtual void setParameter(const std::string& name, float value);
  virtual std::string getParameter(const std::string& name);
  // Parameter name -> value as text.
  virtual std::unordered_map<std::string, std::string> getParameters();
  virtual std::vector<std::string> reserved2();
  // Samples per analysis frame; 0 where the extractor does not say.
  virtual int64_t getFrameSize();
  virtual void setSampleRate(int64_t sampleRate);
  virtual int64_t getSampleRate();
  virtual FeatureMap getFrameFeatures() = 0;
  virtual FeatureMap getOverallFeatures() = 0;
  virtual std::vector<FeatureDescriptor> getFeatureDescriptors() = 0;
  // The extractor factory's type number of the class.
  virtual int32_t getType() = 0;
  virtual std::string getVersion();
  // 0 when the model was taken.
  virtual int32_t loadModel(const char* data, size_t size);
  virtual int32_t loadModel(const std::string& data, size_t size);
  virtual ~Extractor();
  virtual std::string getModelName();
  // getModelName() + "_" + getVersion() + ".model".
  virtual std::string getModelFileName();
  // The frame features as getFrameFeatures hands them out, written into the
  // caller's map so that its storage is reused: a caller that keeps one map
  // per extractor reads without allocating once the map has held as many
  // features as are waiting. The vector of each feature type the extractor
  // produces is overwritten (left empty when none waits); other entries are
  // left alone. The base assigns getFrameFeatures().
  virtual void readFrameFeatures(FeatureMap& features);
};

}  // namespace ostrel
