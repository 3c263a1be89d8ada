/*
 * Builds tables that map stored channels to the WAV order and applies them to interleaved samples
 * in place. Both builders start from the identity, so a channel count without a mapping passes
 * through reorderFrames unchanged.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/channel_order.h"

#include <algorithm>

namespace ostrel {

bool ChannelOrder::identity() const {
  for (uint32_t k = 0; k < channels; ++k) {
    if (source[k] != k) return false;
  }
  return true;
}

namespace {

ChannelOrder identityOrder(uint32_t channels) {
  ChannelOrder order;
  order.channels = std::min(channels, kMaxReorderedChannels);
  for (uint32_t k = 0; k < order.channels; ++k) order.source[k] = static_cast<uint8_t>(k);
  return order;
}

// A speaker position's place in the WAV order; unknown positions last.
int wavRank(uint8_t position) {
  switch (position) {
    case 2: return 0;   // front left
    case 3: return 1;   // front right
    case 1: return 2;   // front centre
    case 9: return 3;   // LFE
    case 6: return 4;   // back left
    case 7: return 5;   // back right
    case 8: return 8;   // back centre
    case 4: return 9;   // side left
    case 5: return 10;  // side right
    default: return 11;
  }
}

}  // namespace

ChannelOrder vorbisToWavOrder(uint32_t channels) {
  ChannelOrder order = identityOrder(channels);
  switch (channels) {
    case 3: order.source = {0, 2, 1}; break;
    case 5: order.source = {0, 2, 1, 3, 4}; break;
    case 6: order.source = {0, 2, 1, 5, 3, 4}; break;
    case 7: order.source = {0, 2, 1, 6, 5, 3, 4}; break;  // FL FC FR SL SR BC LFE
    case 8: order.source = {0, 2, 1, 7, 5, 6, 3, 4}; break;
    default: break;
  }
  return order;
}

ChannelOrder wavOrderOfPositions(kivocore::span<const uint8_t> positions) {
  ChannelOrder order = identityOrder(static_cast<uint32_t>(positions.size()));
  // order.channels is capped at eight and no longer matches the frame width here; returning the
  // identity keeps reorderFrames from cutting frames at the wrong length.
  if (positions.size() > kMaxReorderedChannels) return order;
  // A stable sort keeps channels of equal rank, such as unknown ones, in their stored order.
  // Positions 1 2 3 6 7 9 have ranks 2 0 1 4 5 3, which gives source 1 2 0 5 3 4.
  std::stable_sort(order.source.begin(), order.source.begin() + order.channels,
                   [&](uint8_t a, uint8_t b) { return wavRank(positions[a]) < wavRank(positions[b]); });
  return order;
}

void reorderFrames(const ChannelOrder& order, kivocore::span<float> interleaved) {
  const uint32_t n = order.channels;
  if (n < 2 || order.identity()) return;
  std::array<float, kMaxReorderedChannels> frame{};
  // Each frame is gathered in a copy first, since writing in place would overwrite samples still
  // to be read. Samples short of a whole frame at the end stay untouched.
  for (size_t at = 0; at + n <= interleaved.size(); at += n) {
    for (uint32_t k = 0; k < n; ++k) frame[k] = interleaved[at + order.source[k]];
    for (uint32_t k = 0; k < n; ++k) interleaved[at + k] = frame[k];
  }
}

}  // namespace ostrel
