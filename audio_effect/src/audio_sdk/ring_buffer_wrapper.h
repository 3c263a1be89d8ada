// Runs a fixed-frame effect on host blocks of any length. The effect's
// implementation class derives from RingBufferWrapper<itself>, passes its own
// address to the constructor, and provides
//   int getFrameLength() const;                      // samples per frame
//   int32_t processFrame(std::vector<ostrel::Bus>&) override;
// and may override processReferenceFrame and processCaptureFrame. Three entry
// points share one set of sample stores: process (frames go to
// processFrame), processMasterOnly (to processCaptureFrame) and
// processReferenceOnly (to processReferenceFrame, with frame buses of its
// own). Each buffers the host block, runs the frame operation on whole frames
// (buses named "temp", planar, frame length long, pointing into the stores)
// and writes exactly as many processed samples as the host block holds into
// the host's buses, answering that count.
//
// The output lags the input by a constant latency (getLatency): none while
// every block is a whole number of frames; the first time a block is not,
// frame length - 1 samples of silence are handed back once, ahead of the
// processed samples, after which any sequence of block lengths is covered.
// The host never gets its own input back, and no sample comes back twice.
// A bus carries one or two channels, and all buses of a call carry the same
// number of samples; other bus vectors, and a frame length below 1, are
// refused with -1 and left untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio_effect/src/audio_sdk/ring_buffer_helper_4_effect.h"
#include "audio_effect/src/include/framework/audio_buffer_2d.h"
#include "audio_effect/src/include/framework/bus.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

// For the builders of the effects behind this adapter: true when it can
// carry the format (one or two channels, at least one sample in a 10 ms
// frame); otherwise logs why, naming the effect, and answers false.
inline bool frameAdapterTakes(const char* effect, int32_t sample_rate, int32_t channels) {
  if (channels > RingBufferHelper4Effect::kMaxChannelsPerBus) {
    log_printf(OSTREL_LOG_ERROR, "%s handles 1 or 2 channels, not %d", effect, channels);
    return false;
  }
  if (sample_rate < 100) {
    log_printf(OSTREL_LOG_ERROR, "%s needs at least 100 Hz, not %d", effect, sample_rate);
    return false;
  }
  return true;
}

template <typename Impl>
class RingBufferWrapper {
 public:
  using FrameOperation = int32_t (RingBufferWrapper::*)(std::vector<Bus>&);
  static constexpr int32_t kRefused = RingBufferHelper4Effect::kRefused;

  explicit RingBufferWrapper(Impl* impl) : impl_(impl) {}
  RingBufferWrapper(const RingBufferWrapper&) = delete;
  RingBufferWrapper& operator=(const RingBufferWrapper&) = delete;

  // The reference stream alone; by default ignored.
  virtual int32_t processReferenceFrame(std::vector<Bus>&) { return 0; }
  // The capture stream without a reference; by default a plain frame.
  virtual int32_t processCaptureFrame(std::vector<Bus>& frame) { return processFrame(frame); }
  virtual int32_t processFrame(std::vector<Bus>& frame) = 0;

  // All buses together; frames go to processFrame.
  int32_t process(std::vector<Bus>& buses) {
    return process(buses, &RingBufferWrapper::processFrame, false);
  }

  // The capture stream without a reference; frames go to processCaptureFrame.
  int32_t processMasterOnly(std::vector<Bus>& buses) {
    return process(buses, &RingBufferWrapper::processCaptureFrame, false);
  }

  // The reference stream alone; frames go to processReferenceFrame.
  int32_t processReferenceOnly(std::vector<Bus>& buses) {
    return process(buses, &RingBufferWrapper::processReferenceFrame, true);
  }

  // The same loop with another frame operation; second_bank picks the
  // frame buses kept for the reference stream. All entry points share one
  // set of stores.
  int32_t process(std::vector<Bus>& buses, FrameOperation operation, bool second_bank) {
    if (buses.empty() || !buses[0].audio_buffer) return kRefused;
    const int32_t n = buses[0].audio_buffer->getNumSamples();
    for (const Bus& bus : buses) {
      if (!bus.audio_buffer || bus.audio_buffer->getNumChannels() < 1 ||
          bus.audio_buffer->getNumChannels() > RingBufferHelper4Effect::kMaxChannelsPerBus ||
          n < 0 || bus.audio_buffer->getNumSamples() != n) {
        return kRefused;
      }
    }
    const int frame_length = impl_->getFrameLength();
    if (frame_length < 1) return kRefused;

    Scratch& scratch = second_bank ? reference_scratch_ : scratch_;
    scratch.fit(buses);
    if (processInPlace(buses, operation, scratch, frame_length)) return n;
    // Enough processed samples wait for the whole block (small blocks, most
    // calls): one pass hands them back and takes the block in.
    if (n > 0 && helper_.getProcessedSize() >= n && helper_.exchangeProcessed(buses) == n) return n;
    helper_.pushUnprocessed(buses);

    // The samples waiting in the stores always add up to the latency. When
    // the whole frames of this call cannot cover the block, the part frame
    // left over exceeds the latency; raising it to frame length - 1 covers
    // this block and every later one.
    // (Once the latency is frame length - 1 nothing is ever short.)
    const int64_t pad = static_cast<int64_t>(frame_length) - 1 - latency_;
    if (pad > 0 && helper_.getProcessedSize() < n) {
      const int32_t covered = helper_.getProcessedSize() +
                              helper_.getUnprocessedSize() / frame_length * frame_length;
      if (covered < n) {
        helper_.padProcessed(static_cast<uint32_t>(pad));
        latency_ += pad;
      }
    }

    // Every frame is worked on where it lies in the stores.
    while (helper_.getProcessedSize() < n) {
      if (!helper_.viewUnprocessed(scratch.views, frame_length)) return 0;
      (this->*operation)(scratch.views);
      helper_.markProcessed(scratch.views, frame_length);
    }
    return helper_.popProcessed(buses);
  }

  // Samples by which the output lags the input (0 until a block that is not
  // a whole number of frames arrives).
  int64_t getLatency() const { return latency_; }

 protected:
  // The implementation class adds the virtual destructor.
  ~RingBufferWrapper() = default;

 private:
  // One frame bus per host bus, planar, pointed at the samples of each frame
  // where they lie.
  struct Scratch {
    std::vector<Bus> views;

    // Shaped like these buses; rebuilt only when their count or channel
    // counts change, so a steady stream allocates nothing here.
    void fit(const std::vector<Bus>& buses) {
      bool same = views.size() == buses.size();
      for (size_t i = 0; same && i < buses.size(); ++i) {
        same = views[i].getNumChannels() == buses[i].audio_buffer->getNumChannels();
      }
      if (same) return;
      views.clear();
      views.reserve(buses.size());
      for (const Bus& bus : buses) {
        float* channels[RingBufferHelper4Effect::kMaxChannelsPerBus] = {};
        views.emplace_back("temp", channels, bus.audio_buffer->getNumChannels(), 0);
      }
    }
  };

  // With nothing waiting in the stores and a planar block of whole frames
  // (the zero-latency case), the frames are the host's own samples: they are
  // worked on where they are, without a copy. False when this does not apply.
  bool processInPlace(std::vector<Bus>& buses, FrameOperation operation, Scratch& scratch,
                      int frame_length) {
    const int32_t n = buses[0].audio_buffer->getNumSamples();
    if (helper_.getUnprocessedSize() != 0 || helper_.getProcessedSize() != 0 || n == 0 ||
        n % frame_length != 0) {
      return false;
    }
    for (const Bus& bus : buses) {
      for (int c = 0; c < bus.audio_buffer->getNumChannels(); ++c) {
        if (bus.audio_buffer->getChannel(c).stride() != 1) return false;
      }
    }
    for (int32_t at = 0; at < n; at += frame_length) {
      for (size_t i = 0; i < buses.size(); ++i) {
        AudioBuffer& host = *buses[i].audio_buffer;
        float* channels[RingBufferHelper4Effect::kMaxChannelsPerBus] = {};
        for (int c = 0; c < host.getNumChannels(); ++c) channels[c] = host.getChannel(c).data() + at;
        static_cast<AudioBuffer2D&>(*scratch.views[i].audio_buffer).repoint(channels, frame_length);
      }
      (this->*operation)(scratch.views);
    }
    return true;
  }

  RingBufferHelper4Effect helper_;
  Impl* const impl_;
  Scratch scratch_;
  Scratch reference_scratch_;
  int64_t latency_ = 0;
};

}  // namespace ostrel
