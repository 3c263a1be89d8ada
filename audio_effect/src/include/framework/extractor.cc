/*
 * Gives the optional extractor operations neutral defaults that ignore their arguments, so a
 * derived class overrides just what it supports.
 */
#include "audio_effect/src/include/framework/extractor.h"

namespace ostrel {

void Extractor::reserved1(void*, void*) {}
void Extractor::setParameter(const std::string&, float) {}
std::string Extractor::getParameter(const std::string&) { return ""; }
std::unordered_map<std::string, std::string> Extractor::getParameters() { return {}; }
std::vector<std::string> Extractor::reserved2() { return {}; }
int64_t Extractor::getFrameSize() { return 0; }
void Extractor::setSampleRate(int64_t) {}
int64_t Extractor::getSampleRate() { return 0; }
std::string Extractor::getVersion() { return ""; }
int32_t Extractor::loadModel(const char*, size_t) { return 0; }
int32_t Extractor::loadModel(const std::string&, size_t) { return 0; }
Extractor::~Extractor() = default;
std::string Extractor::getModelName() { return ""; }
// Both calls are virtual, so overriding the name or the version changes the file name too.
std::string Extractor::getModelFileName() { return getModelName() + "_" + getVersion() + ".model"; }
// Replaces the caller's whole map; an extractor that should reuse its storage must override this.
void Extractor::readFrameFeatures(FeatureMap& features) { features = getFrameFeatures(); }

}  // namespace ostrel
