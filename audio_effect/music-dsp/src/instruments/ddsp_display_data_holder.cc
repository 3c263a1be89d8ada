#include "music_dsp/instruments/ddsp_display_data_holder.h"

#include <algorithm>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

DDSPDisplayDataHolder::DDSPDisplayDataHolder(int numHarmonics, int numNoiseMagnitudes) {
  for (DDSPDisplayData& slot : slots) {
    slot.harmonicDistribution.assign(static_cast<std::size_t>(std::max(numHarmonics, 0)), 0.0f);
    slot.noiseMagnitudes.assign(static_cast<std::size_t>(std::max(numNoiseMagnitudes, 0)), 0.0f);
  }
}

DDSPDisplayData& DDSPDisplayDataHolder::beginWrite() {
  // Busy keeps a reader from swapping the slots under the writer.
  writerIndex = control.fetch_or(kBusy, std::memory_order_acquire) & kWriterSlot;
  return slots[writerIndex];
}

void DDSPDisplayDataHolder::publish() {
  control.store(writerIndex | kNewData, std::memory_order_release);
}

void DDSPDisplayDataHolder::read(DDSPDisplayData& out) {
  std::lock_guard<std::mutex> guard(readerMutex);
  std::uint32_t word = control.load(std::memory_order_acquire);
  if ((word & kNewData) != 0) {
    // Give the writer the slot last read and take the one just published;
    // waits (briefly) while the writer is filling its slot.
    std::uint32_t expected = word & ~kBusy;
    while (!control.compare_exchange_weak(expected, (expected & kWriterSlot) ^ kWriterSlot,
                                          std::memory_order_acq_rel, std::memory_order_acquire)) {
      expected &= ~kBusy;
    }
    word = (expected & kWriterSlot) ^ kWriterSlot;
  }
  const DDSPDisplayData& newest = slots[(word & kWriterSlot) ^ kWriterSlot];
  out.inputLevelDb = newest.inputLevelDb;
  out.driveDb = newest.driveDb;
  out.modelLevelDb = newest.modelLevelDb;
  out.isVoiced = newest.isVoiced;
  out.inputPitch = newest.inputPitch;
  out.transposeSemitones = newest.transposeSemitones;
  out.modelPitch = newest.modelPitch;
  out.f0Hz = newest.f0Hz;
  out.amplitude = newest.amplitude;
  out.harmonicDistribution = newest.harmonicDistribution;
  out.noiseMagnitudes = newest.noiseMagnitudes;
}

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
