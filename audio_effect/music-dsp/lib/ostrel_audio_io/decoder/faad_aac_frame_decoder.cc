#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/faad_aac_frame_decoder.h"

#if KIVO_WITH_FAAD2

#include <neaacdec.h>

#include <algorithm>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/channel_order.h"

namespace ostrel {
namespace {

constexpr int32_t kCoreFrameSize = 1024;
constexpr long kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                 16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// The channel configuration of an ADTS header (0: given by the payload).
int32_t channelConfigOf(kivocore::span<const uint8_t> frame) {
  return frame.size() < 4 ? 0 : ((frame[2] & 0x01) << 2) | (frame[3] >> 6);
}

// The sample rate that an ADTS header carries, before any SBR doubling.
// The speaker positions FAAD2 reports, or, where it reports some as unknown
// (it does for the 7.1 configuration), those of the configuration's element
// order: C, L R, side L R, back L R, LFE.
kivocore::span<const uint8_t> positionsOf(const unsigned char* reported, int32_t channels,
                                          int32_t channelConfig) {
  static const uint8_t kConfigured[8][8] = {
      {}, {}, {}, {1, 2, 3}, {1, 2, 3, 8}, {1, 2, 3, 6, 7}, {1, 2, 3, 6, 7, 9}, {1, 2, 3, 4, 5, 6, 7, 9}};
  const size_t n = static_cast<size_t>(channels);
  const bool complete = std::find(reported, reported + n, 0) == reported + n;
  const bool configured = channelConfig >= 3 && channelConfig <= 7 &&
                          channels == (channelConfig == 7 ? 8 : channelConfig);
  if (complete || !configured) return kivocore::span<const uint8_t>(reported, n);
  return kivocore::span<const uint8_t>(kConfigured[channelConfig], n);
}

long coreRateOf(kivocore::span<const uint8_t> frame) {
  return frame.size() < 3 ? 0 : kAdtsRates[(frame[2] >> 2) & 0x0F];
}

}  // namespace

bool FaadAacFrameDecoder::open() {
  close();
  if (!openLibrary()) return false;
  open_ = true;
  return true;
}

bool FaadAacFrameDecoder::openLibrary() {
  NeAACDecHandle handle = NeAACDecOpen();
  if (handle == nullptr) return false;
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle);
  config->outputFormat = FAAD_FMT_FLOAT;
  config->downMatrix = 0;
  config->dontUpSampleImplicitSBR = atCoreRate_ ? 1 : 0;
  NeAACDecSetConfiguration(handle, config);
  handle_ = handle;
  initialised_ = false;
  return true;
}

void FaadAacFrameDecoder::closeLibrary() {
  if (handle_ != nullptr) NeAACDecClose(static_cast<NeAACDecHandle>(handle_));
  handle_ = nullptr;
  initialised_ = false;
}

int32_t FaadAacFrameDecoder::fill(kivocore::span<const uint8_t> frame, uint32_t& bytesValid) {
  bytesValid = 0;
  if (!open_) return kDecodeError;
  pending_.assign(frame.begin(), frame.end());
  return kOk;
}

bool FaadAacFrameDecoder::initialiseOnPending() {
  closeLibrary();
  if (!openLibrary()) return false;
  unsigned long rate = 0;
  unsigned char channels = 0;
  if (NeAACDecInit(static_cast<NeAACDecHandle>(handle_), pending_.data(),
                   static_cast<unsigned long>(pending_.size()), &rate, &channels) < 0) {
    return false;
  }
  initialised_ = true;
  return true;
}

int32_t FaadAacFrameDecoder::decodeFrame(kivocore::span<float> out, uint32_t flags) {
  if (!open_) return kDecodeError;
  if ((flags & (kFlagFlush | kFlagClearHistory)) != 0) {
    // FAAD2 has no flush; a fresh decoder is the clean state the reset asks for.
    closeLibrary();
    pending_.clear();
    return openLibrary() ? kOk : kDecodeError;
  }
  if (pending_.empty()) return kNotEnoughBits;
  const kivocore::span<const uint8_t> frame(pending_);
  const bool first = !initialised_;
  if (first && !initialiseOnPending()) {
    pending_.clear();
    return kDecodeError;
  }
  NeAACDecFrameInfo frameInfo{};
  const void* samples = NeAACDecDecode(static_cast<NeAACDecHandle>(handle_), &frameInfo,
                                       pending_.data(), static_cast<unsigned long>(pending_.size()));
  if (first && !atCoreRate_ && frameInfo.error == 0 && frameInfo.sbr == NO_SBR_UPSAMPLED) {
    // No SBR in the stream: decode it again at the rate it was coded at.
    atCoreRate_ = true;
    if (!initialiseOnPending()) {
      pending_.clear();
      return kDecodeError;
    }
    frameInfo = NeAACDecFrameInfo{};
    samples = NeAACDecDecode(static_cast<NeAACDecHandle>(handle_), &frameInfo, pending_.data(),
                             static_cast<unsigned long>(pending_.size()));
  }
  const long coreRate = coreRateOf(frame);
  const int32_t channelConfig = channelConfigOf(frame);
  const bool monoStream = channelConfig == 1;
  pending_.clear();
  if (frameInfo.error != 0 || frameInfo.channels == 0 || frameInfo.samplerate == 0 ||
      coreRate == 0) {
    return kDecodeError;
  }
  const int32_t decodedChannels = frameInfo.channels;
  // FAAD2 doubles a mono stream into two identical channels (room for
  // parametric stereo); the stream itself has one.
  const bool upmixed = monoStream && decodedChannels == 2;
  const int32_t channels = upmixed ? 1 : decodedChannels;
  int32_t frameSize = 0;
  if (frameInfo.samples > 0) {
    if (frameInfo.samples % static_cast<unsigned long>(decodedChannels) != 0) return kDecodeError;
    frameSize = static_cast<int32_t>(frameInfo.samples / static_cast<unsigned long>(decodedChannels));
  } else {
    frameSize = static_cast<int32_t>(kCoreFrameSize * static_cast<long>(frameInfo.samplerate) / coreRate);
  }
  const size_t total = static_cast<size_t>(frameSize) * static_cast<size_t>(channels);
  if (frameSize <= 0 || total > out.size() || (hasInfo_ && channels != info_.numChannels)) {
    return kDecodeError;
  }
  if (frameInfo.samples > 0 && samples != nullptr) {
    const float* pcm = static_cast<const float*>(samples);
    if (upmixed) {
      for (size_t i = 0; i < total; ++i) out[i] = pcm[2 * i];
    } else {
      std::copy(pcm, pcm + total, out.begin());
      // FAAD2 gives the channels in the stream's element order (5.1: C L R
      // Ls Rs LFE); the decoders deliver the WAV order.
      const ChannelOrder order = wavOrderOfPositions(
          positionsOf(frameInfo.channel_position, decodedChannels, channelConfig));
      reorderFrames(order, kivocore::span<float>(out.data(), total));
    }
  } else {
    std::fill(out.begin(), out.begin() + static_cast<ptrdiff_t>(total), 0.0f);
  }
  info_.sampleRate = static_cast<int32_t>(frameInfo.samplerate);
  info_.numChannels = channels;
  info_.frameSize = frameSize;
  hasInfo_ = true;
  return kOk;
}

void FaadAacFrameDecoder::close() {
  closeLibrary();
  open_ = false;
  atCoreRate_ = false;
  pending_.clear();
  info_ = AacStreamInfo();
  hasInfo_ = false;
}

}  // namespace ostrel

#else  // built without FAAD2 (-DKIVO_WITH_FAAD2=OFF)

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

bool FaadAacFrameDecoder::open() {
  close();
  log_printf(OSTREL_LOG_ERROR,
             "[AACDecoder]AAC decoding is not in this build (configured with -DKIVO_WITH_FAAD2=OFF)\n");
  return false;
}

bool FaadAacFrameDecoder::openLibrary() { return false; }
void FaadAacFrameDecoder::closeLibrary() {}
bool FaadAacFrameDecoder::initialiseOnPending() { return false; }

int32_t FaadAacFrameDecoder::fill(kivocore::span<const uint8_t>, uint32_t& bytesValid) {
  bytesValid = 0;
  return kDecodeError;
}

int32_t FaadAacFrameDecoder::decodeFrame(kivocore::span<float>, uint32_t) { return kDecodeError; }

void FaadAacFrameDecoder::close() {
  open_ = false;
  pending_.clear();
  hasInfo_ = false;
}

}  // namespace ostrel

#endif
