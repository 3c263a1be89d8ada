// Removes stationary noise from the one to three bands of a 10 ms frame: the
// lowest band gets the full noise analysis and the Bark-band gain stage, each
// higher band an energy-only analysis and gains from its own high-band
// estimator. One independent suppression record per band.
#pragma once

#include <array>
#include <cstddef>

#include "audio_effect/src/audio_algorithm/audio_ns/ns_core.h"
#include "common_util/span.h"

struct MultiBandNs {
  // Band 0 (the lowest), band 1, band 2.
  std::array<NsCore, 3> bands;
};

constexpr size_t kMultiBandNsMaxBands = 3;

// A new object whose records are not initialised yet.
MultiBandNs* multiBandNsCreate();
// Initialises every record at the channel's native rate (32000 or 48000 Hz for
// split signals). A refused rate leaves every record as it was.
void multiBandNsInit(MultiBandNs* ns, uint32_t sampleRate);
// Sets the mode of every record; a refused mode changes nothing.
void multiBandNsSetMode(MultiBandNs* ns, int mode);
// Hands the tuning to every record; 0.
int multiBandNsSetTuning(MultiBandNs* ns, const NsTuning& tuning);
// Full analysis of band 0's frame; run before multiBandNsProcess each frame.
void multiBandNsAnalyze(MultiBandNs* ns, kivocore::span<const float> band0);
// Processes each band's frame (at most three bands) into the same band of the
// output; input and output may be the same memory.
void multiBandNsProcess(MultiBandNs* ns, kivocore::span<const kivocore::span<const float>> input,
                        kivocore::span<const kivocore::span<float>> output);
void multiBandNsFree(MultiBandNs* ns);

// Band 0's speech prior; -1 for a missing object or an uninitialised band 0.
float multiBandNsGetSpeechPrior(const MultiBandNs* ns);
// Band 0's noise spectrum; empty for a missing object or an uninitialised band 0.
kivocore::span<const float> multiBandNsGetNoiseSpectrum(const MultiBandNs* ns);
// The number of frequency bins of band 0's spectra.
size_t multiBandNsGetBinCount(const MultiBandNs* ns);

struct MultiBandNsDeleter {
  void operator()(MultiBandNs* ns) const { multiBandNsFree(ns); }
};
