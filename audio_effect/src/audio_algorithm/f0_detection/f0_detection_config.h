// The F0 detector's configuration: the pitch tracker's own record under the
// name the analysis layer gives it, with its defaults. The static checks pin
// the layout the detector relies on: six float coefficients, a 32-bit rate,
// three 64-bit counts (history, frame, hop), a 32-bit fallback mode and a
// float kept at 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "music_dsp/instruments/pitch/pitch_detector_config.h"

using F0DetectionConfig = Quillmar::MusicDSP::Pitch::PitchDetectorConfig;
using Quillmar::MusicDSP::Pitch::initF0DetectionConfig;

namespace f0_detection_layout {

using C = F0DetectionConfig;
static_assert(std::is_standard_layout<C>::value && std::is_trivially_copyable<C>::value,
              "the configuration is copied by value");
static_assert(std::is_same<decltype(C::transitionFloor), float>::value &&
                  std::is_same<decltype(C::minUnvoicedScore), float>::value &&
                  std::is_same<decltype(C::maxPitchStep), float>::value &&
                  std::is_same<decltype(C::voicingSwitchProbability), float>::value &&
                  std::is_same<decltype(C::voicedPrior), float>::value &&
                  std::is_same<decltype(C::unvoicedSpread), float>::value,
              "six float tracker coefficients");
static_assert(offsetof(C, minUnvoicedScore) == 4 && offsetof(C, maxPitchStep) == 8 &&
                  offsetof(C, voicingSwitchProbability) == 12 && offsetof(C, voicedPrior) == 16 &&
                  offsetof(C, unvoicedSpread) == 20,
              "the coefficients come first, in order");
static_assert(std::is_same<decltype(C::sampleRate), int32_t>::value &&
                  offsetof(C, sampleRate) == 24,
              "a 32-bit rate after the coefficients");
static_assert(sizeof(C::historyFrames) == 8 && sizeof(C::frameSize) == 8 &&
                  sizeof(C::hopSize) == 8 && offsetof(C, historyFrames) < offsetof(C, frameSize) &&
                  offsetof(C, frameSize) < offsetof(C, hopSize),
              "history, frame and hop as 64-bit counts, in order");
static_assert(std::is_same<decltype(C::fallbackMode), int32_t>::value &&
                  std::is_same<decltype(C::minRms), float>::value &&
                  offsetof(C, hopSize) < offsetof(C, fallbackMode) &&
                  offsetof(C, fallbackMode) < offsetof(C, minRms),
              "the fallback mode, then the float kept at 0");

}  // namespace f0_detection_layout
