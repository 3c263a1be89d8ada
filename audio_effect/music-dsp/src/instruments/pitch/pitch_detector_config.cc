/*
 * Decides which sample rates are accepted and which are analysed at half rate, with the matching
 * rate and frame size.
 */
#include "music_dsp/instruments/pitch/pitch_detector_config.h"

#include <stdexcept>

namespace Quillmar {
namespace MusicDSP {
namespace Pitch {

namespace {

constexpr uint64_t kAllowedRates[] = {44100, 48000, 22050, 24000, 32000, 16000};
// Splits the allowed rates: 32000, 44100 and 48000 are halved, while 16000, 22050 and 24000 stay
// as they are.
constexpr uint64_t kDecimationAbove = 25000;

}  // namespace

void initF0DetectionConfig(PitchDetectorConfig& config) { config = PitchDetectorConfig{}; }

// Returns whether the rate needs decimation; a false result still means it is allowed, since
// others throw.
bool checkPitchDetectorSampleRate(uint64_t sampleRate) {
  for (uint64_t allowed : kAllowedRates) {
    if (sampleRate == allowed) return sampleRate > kDecimationAbove;
  }
  // Hosts and stored logs match this text as it is, double blank included.
  throw std::logic_error(
      "Not allowed sample rate for VURI Pitch Detector, only  44100, 48000, 22050, 24000, "
      "32000, 16000 are allowed");
}

uint64_t effectivePitchSampleRate(uint64_t sampleRate) {
  return sampleRate <= kDecimationAbove ? sampleRate : sampleRate / 2;
}

uint64_t pitchAnalysisFrameSize(uint64_t frameSize, uint64_t sampleRate) {
  return sampleRate <= kDecimationAbove ? frameSize : frameSize / 2;
}

}  // namespace Pitch
}  // namespace MusicDSP
}  // namespace Quillmar
