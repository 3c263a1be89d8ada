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
// A frame length that changes while samples wait starts the stream again
// (the waiting samples are dropped, the latency is none again).
// A bus carries one or two channels, and all buses of a call carry the same
// number of samples; other bus vectors, and a frame length below 1, are
// refused with -1 and left untouched.
#pragma once

#include <algorithm>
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

  // Makes the stores and every entry point's frame buses for blocks of
  // `buses` buses (process) or one bus (the single-stream entry points) of
  // `channels` channels, with frames of up to max_frame_length samples, so
  // that not even the first block allocates. Without it they are made on
  // the first block.
  void prepare(size_t buses, int channels, uint32_t max_frame_length) {
    const int shape = std::clamp(channels, 1, RingBufferHelper4Effect::kMaxChannelsPerBus);
    scratch_.make(buses, shape);
    capture_scratch_.make(1, shape);
    reference_scratch_.make(1, shape);
    helper_.fitStores(std::max<size_t>(buses, 1), max_frame_length);
  }

  // All buses together; frames go to processFrame.
  int32_t process(std::vector<Bus>& buses) {
    return process(buses, &RingBufferWrapper::processFrame, scratch_);
  }

  // The capture stream without a reference; frames go to processCaptureFrame.
  int32_t processMasterOnly(std::vector<Bus>& buses) {
    return process(buses, &RingBufferWrapper::processCaptureFrame, capture_scratch_);
  }

  // The reference stream alone; frames go to processReferenceFrame.
  int32_t processReferenceOnly(std::vector<Bus>& buses) {
    return process(buses, &RingBufferWrapper::processReferenceFrame, reference_scratch_);
  }

 private:
  struct Scratch;

  // The loop of every entry point, with its frame operation and its own
  // frame buses. All entry points share one set of stores.
  int32_t process(std::vector<Bus>& buses, FrameOperation operation, Scratch& scratch) {
    const int frame_length = impl_->getFrameLength();
    // A running stream's usual blocks in one pass: most small ones end
    // before the frame they fill; the rest complete frames on the way (the
    // frame buses are made for these buses, so a later frame allocates
    // nothing).
    if (frame_length > 0 && helper_.lockedFrameLength() == static_cast<uint32_t>(frame_length)) {
      if (const int32_t streamed = helper_.streamWithinFrame(buses)) return streamed;
      FrameCall call{this, operation, &scratch.views};
      if (const int32_t streamed = helper_.streamPlanar(buses, scratch.views, &runFrame, &call))
        return streamed;
    }
    if (buses.empty() || !buses[0].audio_buffer) return kRefused;
    const int32_t n = buses[0].audio_buffer->getNumSamples();
    for (const Bus& bus : buses) {
      if (!bus.audio_buffer || bus.audio_buffer->getNumChannels() < 1 ||
          bus.audio_buffer->getNumChannels() > RingBufferHelper4Effect::kMaxChannelsPerBus ||
          n < 0 || bus.audio_buffer->getNumSamples() != n) {
        return kRefused;
      }
    }
    if (frame_length < 1) return kRefused;
    const uint32_t frame = static_cast<uint32_t>(frame_length);

    scratch.fit(buses);
    // A store per bus from the first block on, with room for the frame
    // ring, so a later block that starts the latency allocates nothing.
    helper_.fitStores(buses.size(), frame);
    // A frame length that changes mid-stream starts the stream again.
    if (helper_.lockedFrameLength() != 0 && helper_.lockedFrameLength() != frame) {
      helper_.clearAll();
      latency_ = 0;
    }
    if (helper_.lockedFrameLength() == 0) {
      if (n == 0) return 0;
      if (n % frame_length == 0) {
        processWholeFrames(buses, operation, scratch, frame);
        return n;
      }
      // The first block that is not whole frames: from here on the output
      // lags by a frame less a sample, which covers every later block, and
      // the samples of the latency come back as silence.
      helper_.lockToFrames(frame);
      latency_ = frame_length - 1;
    }

    for (uint32_t at = 0; at < static_cast<uint32_t>(n);) {
      at = helper_.streamUntilFrame(buses, at);
      if (!helper_.frameIsFull()) break;
      // Each frame may start at another place in the stores.
      helper_.viewFrames(scratch.views, frame);
      (this->*operation)(scratch.views);
      helper_.startNextFrame(buses, at - 1);
    }
    return n;
  }


 public:
  // Samples by which the output lags the input (0 until a block that is not
  // a whole number of frames arrives).
  int64_t getLatency() const { return latency_; }

 protected:
  // The implementation class adds the virtual destructor.
  ~RingBufferWrapper() = default;

 private:
  // A frame operation as the helper calls it.
  struct FrameCall {
    RingBufferWrapper* self;
    FrameOperation operation;
    std::vector<Bus>* frames;
  };
  static void runFrame(void* context) {
    const FrameCall& call = *static_cast<const FrameCall*>(context);
    (call.self->*call.operation)(*call.frames);
  }

  // One frame bus per host bus, planar, pointed at the samples of each frame
  // where they lie.
  struct Scratch {
    std::vector<Bus> views;

    void make(size_t count, int channels) {
      views.clear();
      views.reserve(count);
      float* pointers[RingBufferHelper4Effect::kMaxChannelsPerBus] = {};
      for (size_t i = 0; i < count; ++i) views.emplace_back("temp", pointers, channels, 0);
    }

    // Shaped like these buses: rebuilt only when their count changes, and
    // given new channel counts in place, so a steady stream allocates
    // nothing here.
    void fit(const std::vector<Bus>& buses) {
      if (views.size() != buses.size()) {
        views.clear();
        views.reserve(buses.size());
        for (const Bus& bus : buses) {
          float* channels[RingBufferHelper4Effect::kMaxChannelsPerBus] = {};
          views.emplace_back("temp", channels, bus.audio_buffer->getNumChannels(), 0);
        }
        return;
      }
      for (size_t i = 0; i < buses.size(); ++i) {
        const int channels = buses[i].audio_buffer->getNumChannels();
        if (views[i].getNumChannels() == channels) continue;
        float* pointers[RingBufferHelper4Effect::kMaxChannelsPerBus] = {};
        *static_cast<AudioBuffer2D*>(views[i].audio_buffer.get()) =
            AudioBuffer2D(pointers, channels, 0);
      }
    }
  };

  // With nothing waiting (no latency yet) and a block of whole frames, each
  // frame is worked on at once: where it lies in the host's planar buses,
  // or copied through the stores for interleaved ones.
  void processWholeFrames(std::vector<Bus>& buses, FrameOperation operation, Scratch& scratch,
                          uint32_t frame) {
    const uint32_t n = static_cast<uint32_t>(buses[0].audio_buffer->getNumSamples());
    bool planar = true;
    for (const Bus& bus : buses) planar = planar && !bus.isInterleaved();
    if (!planar) helper_.viewFrames(scratch.views, frame);
    for (uint32_t at = 0; at < n; at += frame) {
      if (!planar) {
        helper_.loadFrame(buses, at, frame);
        (this->*operation)(scratch.views);
        helper_.storeFrame(buses, at, frame);
        continue;
      }
      for (size_t i = 0; i < buses.size(); ++i) {
        float* const* host =
            static_cast<const AudioBuffer2D&>(*buses[i].audio_buffer).getChannelPointers();
        float* channels[RingBufferHelper4Effect::kMaxChannelsPerBus] = {};
        for (int c = 0; c < buses[i].getNumChannels(); ++c) channels[c] = host[c] + at;
        static_cast<AudioBuffer2D&>(*scratch.views[i].audio_buffer)
            .repoint(channels, static_cast<int>(frame));
      }
      (this->*operation)(scratch.views);
    }
  }

  RingBufferHelper4Effect helper_;
  Impl* const impl_;
  Scratch scratch_;
  Scratch capture_scratch_;
  Scratch reference_scratch_;
  int64_t latency_ = 0;
};

}  // namespace ostrel
