// The channel order every decoder delivers: the WAV (WAVE_FORMAT_EXTENSIBLE
// mask) order, FL FR FC LFE BL BR FLC FRC BC SL SR. Vorbis and AAC store
// their channels in other orders; these map them.
#pragma once

#include <array>
#include <cstdint>

#include "common_util/span.h"

namespace ostrel {

constexpr uint32_t kMaxReorderedChannels = 8;

// For output channel k, the index of the stored channel that goes there.
struct ChannelOrder {
  uint32_t channels = 0;
  std::array<uint8_t, kMaxReorderedChannels> source{};
  bool identity() const;
};

// Vorbis's order for 1-8 channels (mapping family 1) to the WAV order:
// 3 L C R, 5.1 FL FC FR BL BR LFE, 7.1 FL FC FR SL SR BL BR LFE. Other
// counts stay as stored.
ChannelOrder vorbisToWavOrder(uint32_t channels);

// The WAV order of channels whose speaker positions a decoder reports, as
// FAAD2's channel_position values (1 front centre, 2 front left, 3 front
// right, 4 side left, 5 side right, 6 back left, 7 back right, 8 back centre,
// 9 LFE, 0 unknown). Unknown positions follow the known ones in their stored
// order; more than eight channels stay as stored.
ChannelOrder wavOrderOfPositions(kivocore::span<const uint8_t> positions);

// Reorders interleaved frames in place.
void reorderFrames(const ChannelOrder& order, kivocore::span<float> interleaved);

}  // namespace ostrel
