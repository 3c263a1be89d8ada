#include "kivo_engine/src/pipeline/feature_frame_extractor.h"

#include <mutex>
#include <utility>

namespace kivo {
namespace {

std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

MelExtractorFactory& TestMelFactory() {
  static MelExtractorFactory factory;
  return factory;
}

MadmomExtractorFactory& TestMadmomFactory() {
  static MadmomExtractorFactory factory;
  return factory;
}

// The extractors of the audio feature folder, once they are bound here.
std::unique_ptr<FrameFeatureExtractor> BuiltInMel(const MelFeatureSettings&) { return nullptr; }
std::unique_ptr<FrameFeatureExtractor> BuiltInMadmom(const MadmomFeatureSettings&) {
  return nullptr;
}

}  // namespace

std::unique_ptr<FrameFeatureExtractor> CreateMelExtractor(const MelFeatureSettings& settings) {
  MelExtractorFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = TestMelFactory();
  }
  return factory ? factory(settings) : BuiltInMel(settings);
}

std::unique_ptr<FrameFeatureExtractor> CreateMadmomExtractor(
    const MadmomFeatureSettings& settings) {
  MadmomExtractorFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = TestMadmomFactory();
  }
  return factory ? factory(settings) : BuiltInMadmom(settings);
}

void SetTestMelExtractorFactory(MelExtractorFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  TestMelFactory() = std::move(factory);
}

void SetTestMadmomExtractorFactory(MadmomExtractorFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  TestMadmomFactory() = std::move(factory);
}

}  // namespace kivo
