/*
 * Produces the two LFO sequences that the synth's voices read as modulation. Tempo and beat
 * position are given to both LFOs once at the start of a block, and then each LFO is stepped once
 * per sample into its own sequence. Settings and the sample rate are passed straight to the LFOs,
 * which hold the running phase between blocks.
 */
#include "music_dsp/instruments/sub_synth_modulation_generators.h"

#include <algorithm>
#include <stdexcept>

#include "music_dsp/core/note_value.h"
#include "music_dsp/core/tempo_conversions.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace SubSynth {

void SubSynthModulationGenerators::setSampleRate(double sampleRate) {
  for (auto& lfo : lfos) lfo.setSampleRate(sampleRate);
}

// Steps both LFOs by one sample and drops the returned values; getLFOValue then reads the new
// outputs.
void SubSynthModulationGenerators::advance() {
  for (auto& lfo : lfos) lfo.next();
}

std::int32_t SubSynthModulationGenerators::process(SubSynthModulationValues& values,
                                                   std::int32_t numSamples, double tempo,
                                                   double beatPosition) {
  for (auto& lfo : lfos) lfo.setTempoAndPosition(tempo, beatPosition);
  // Never past the sequences the synth sized at prepare.
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(numSamples, 0)),
                                       std::min(values.lfoValues[0].size(), values.lfoValues[1].size()));
  for (std::size_t i = 0; i < n; ++i) {
    values.lfoValues[0][i] = lfos[0].next();
    values.lfoValues[1][i] = lfos[1].next();
  }
  return numSamples;
}

void SubSynthModulationGenerators::reset() {
  for (auto& lfo : lfos) lfo.reset();
}

// Reads the last output without stepping the LFO. An index other than 0 or 1 gives 0, whereas
// getLFO throws for it.
float SubSynthModulationGenerators::getLFOValue(std::int32_t index) const {
  return index == 0 || index == 1 ? lfos[index].getOutput() : 0.0f;
}

void SubSynthModulationGenerators::setSettings(const SubSynthModulationSettings& settings) {
  for (int r = 0; r < kNumLFOs; ++r) lfos[r].setWaveform(static_cast<WaveformType>(settings.lfoShape[r]));
  for (int r = 0; r < kNumLFOs; ++r) lfos[r].setRateHz(settings.lfoFrequency[r]);
  for (int r = 0; r < kNumLFOs; ++r) lfos[r].setPhaseOffset(settings.lfoInitialPhase[r]);
  for (int r = 0; r < kNumLFOs; ++r) lfos[r].setTempoSync(settings.lfoSyncOn[r]);
  for (int r = 0; r < kNumLFOs; ++r) {
    // The sync period is stored as a note value and converted to a length in beats, the unit the
    // LFO takes. It is set whether or not sync is on.
    lfos[r].setSyncBeats(noteValueLengthInBeats(NoteValue(settings.lfoSyncPeriod[r])));
  }
}

const DSP::LFO& SubSynthModulationGenerators::getLFO(std::int32_t index) const {
  // A reference has no neutral value to fall back on, so a bad index must throw here.
  if (index != 0 && index != 1) {
    throw std::invalid_argument(
        "SubSynthModulationGenerators::getLFO: Source argument is not a valid LFO");
  }
  return lfos[index];
}

}  // namespace SubSynth
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
