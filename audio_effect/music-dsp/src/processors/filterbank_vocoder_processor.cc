#include "music_dsp/processors/filterbank_vocoder_processor.h"

#include <algorithm>
#include <climits>
#include <exception>

#include <nlohmann/json.hpp>

#include "music_dsp/processors/processor_state.h"

namespace Quillmar {
namespace MusicDSP {
namespace Processors {
namespace NonInteractive {
namespace {

kivocore::span<float> flat(Core::AudioBuffer& buffer) {
  return {buffer.getWritePointer(0, 0), static_cast<std::size_t>(buffer.getNumSamples())};
}

}  // namespace

FilterbankVocoderProcessor::FilterbankVocoderProcessor()
    : vocoder(std::make_unique<DSP::FilterBankVocoder>()),
      carrier(1, 0),
      modulator(1, 0),
      vocoded(1, 0) {}

void FilterbankVocoderProcessor::prepare(const PreparationSettings& settings) {
  // The fraction is dropped; a rate that is not a number or does not fit is
  // handed over as 0, which the vocoder refuses.
  const double rate = settings.sample_rate;
  const unsigned wholeRate = rate >= 0.0 && rate < 4.0e9 ? static_cast<unsigned>(rate) : 0u;
  vocoder->initialize(kBands, kFiltersPerBand, wholeRate, kCarrierChannels);
  vocoder->setReactionTime(kReactionTimeSeconds);
  // Both interleaved buffers hold two samples per frame.
  const int frames = std::clamp(settings.maximum_block_length, 0, INT_MAX / 2);
  carrier = Core::AudioBuffer(1, 2 * frames);
  modulator = Core::AudioBuffer(1, frames);
  vocoded = Core::AudioBuffer(1, 2 * frames);
  reset();
}

void FilterbankVocoderProcessor::reset() { vocoder->resetHistory(); }

void FilterbankVocoderProcessor::process(const Core::Block& input, Core::Block& output) {
  output.audio.clear();
  if (input.audio.getNumChannels() != 4 || output.audio.getNumChannels() < 2) return;
  const int n = input.context.num_samples;
  if (n <= 0 || modulator.getNumSamples() < n || input.audio.getNumSamples() < n ||
      output.audio.getNumSamples() < n) {
    return;
  }
  const float* m0 = input.audio.getReadPointer(0, 0);
  const float* m1 = input.audio.getReadPointer(1, 0);
  const float* cL = input.audio.getReadPointer(2, 0);
  const float* cR = input.audio.getReadPointer(3, 0);
  float* c = carrier.getWritePointer(0, 0);
  float* m = modulator.getWritePointer(0, 0);
  for (int i = 0; i < n; ++i) {
    c[2 * i] = cL[i];
    c[2 * i + 1] = cR[i];
    m[i] = 0.5f * (m0[i] + m1[i]);
  }
  // A vocoder that refused its settings answers false here, so the block
  // stays silent rather than filtered by a bank that was never designed.
  if (!vocoder->process(flat(carrier), flat(modulator), flat(vocoded), n)) {
    output.audio.clear();
    return;
  }
  const float* y = vocoded.getReadPointer(0, 0);
  float* outL = output.audio.getWritePointer(0, 0);
  float* outR = output.audio.getWritePointer(1, 0);
  for (int i = 0; i < n; ++i) {
    outL[i] = y[2 * i];
    outR[i] = y[2 * i + 1];
  }
  output.audio.applyGain(kOutputGain);
}

std::vector<std::uint8_t> FilterbankVocoderProcessor::getState() {
  return writeProcessorStateBytes(parameters);
}

bool FilterbankVocoderProcessor::setState(std::vector<std::uint8_t> state) {
  try {
    if (!state.empty()) {
      const auto document = nlohmann::json::parse(state.begin(), state.end());
      static_cast<void>(document);
    }
    return readProcessorState(state, parameters);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace NonInteractive
}  // namespace Processors
}  // namespace MusicDSP
}  // namespace Quillmar
