// An AAC frame decoder over FAAD2 with the shape the AAC decoder expects:
// open for ADTS transport, fill with one whole ADTS frame, decode it into
// interleaved float samples (full scale 1), read the stream information,
// reset by a decode with the flush flags, close. A stream of 24 kHz or below
// without SBR comes out at its own rate: FAAD2 would double the rate of such
// a stream in case SBR turned up.
#pragma once

#include <cstdint>
#include <vector>

#include "common_util/span.h"

namespace ostrel {

struct AacStreamInfo {
  int32_t sampleRate = 0;   // output rate (with SBR, twice the core rate)
  int32_t numChannels = 0;
  int32_t frameSize = 0;    // samples per channel in one decoded frame
};

class FaadAacFrameDecoder {
 public:
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kNotEnoughBits = 0x1002;
  static constexpr int32_t kDecodeError = 0x4000;
  // Flush, interrupt and clear history: together they reset the decoder.
  static constexpr uint32_t kFlagFlush = 2;
  static constexpr uint32_t kFlagInterrupt = 4;
  static constexpr uint32_t kFlagClearHistory = 8;

  FaadAacFrameDecoder() = default;
  ~FaadAacFrameDecoder() { close(); }
  FaadAacFrameDecoder(const FaadAacFrameDecoder&) = delete;
  FaadAacFrameDecoder& operator=(const FaadAacFrameDecoder&) = delete;

  bool open();
  bool isOpen() const { return open_; }
  // Takes one whole ADTS frame, header included; bytesValid is set to the
  // bytes not taken (always 0).
  int32_t fill(kivocore::span<const uint8_t> frame, uint32_t& bytesValid);
  // Decodes the filled frame into out, interleaved. kNotEnoughBits when
  // nothing was filled. The first frame after opening or a reset only primes
  // the decoder's overlap and comes out silent, so that every frame still
  // yields frameSize samples per channel. A frame that does not fit into
  // out, or changes the channel count, is a decode error.
  int32_t decodeFrame(kivocore::span<float> out, uint32_t flags);
  // Null until a frame has been decoded.
  const AacStreamInfo* getStreamInfo() const { return hasInfo_ ? &info_ : nullptr; }
  void close();

 private:
  bool openLibrary();
  void closeLibrary();
  // Opens the library afresh and initialises it on the pending frame.
  bool initialiseOnPending();

  void* handle_ = nullptr;
  bool open_ = false;
  bool initialised_ = false;
  // Set once the first frame showed that the stream carries no SBR; kept
  // across resets until close.
  bool atCoreRate_ = false;
  std::vector<uint8_t> pending_;
  AacStreamInfo info_;
  bool hasInfo_ = false;
};

}  // namespace ostrel
