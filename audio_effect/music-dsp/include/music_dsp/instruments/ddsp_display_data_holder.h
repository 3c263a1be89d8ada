// Hands the DDSP effect's newest display record from the rendering thread
// to readers on any thread: the writer fills one of two slots without ever
// blocking, readers take a mutex among themselves and copy the newest
// complete record.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "music_dsp/instruments/i_ddsp_effect.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

class DDSPDisplayDataHolder {
 public:
  // Both slots hold the initial record with that many zeros in its vectors.
  DDSPDisplayDataHolder(int numHarmonics, int numNoiseMagnitudes);
  DDSPDisplayDataHolder(const DDSPDisplayDataHolder&) = delete;
  DDSPDisplayDataHolder& operator=(const DDSPDisplayDataHolder&) = delete;

  // Writer side, one thread: the slot no reader is copying; fill it (into
  // its existing vectors, so nothing allocates), then publish. Lock-free.
  DDSPDisplayData& beginWrite();
  void publish();

  // Reader side, any thread: the most recent published record, or the
  // initial one before any.
  void read(DDSPDisplayData& out);

 private:
  static constexpr std::uint32_t kWriterSlot = 1u;
  static constexpr std::uint32_t kBusy = 2u;
  static constexpr std::uint32_t kNewData = 4u;

  std::array<DDSPDisplayData, 2> slots;
  std::atomic<std::uint32_t> control{0};
  std::uint32_t writerIndex = 0;
  std::mutex readerMutex;
};

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
