// A view of float samples that somebody else owns: a channel count, a sample
// count per channel, and a strided view of each channel. The planar and the
// interleaved forms derive from it.
#pragma once

#include <cstdint>

namespace ostrel {

class AudioBuffer {
 public:
  // One channel: element i is data[i * stride]. Neither accessor checks i.
  class ChannelView {
   public:
    class Iterator {
     public:
      Iterator(float* position, int32_t stride) : position_(position), stride_(stride) {}
      float& operator*() const { return *position_; }
      Iterator& operator++() {
        position_ += stride_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator previous = *this;
        position_ += stride_;
        return previous;
      }
      Iterator operator+(int64_t n) const { return Iterator(position_ + n * stride_, stride_); }
      bool operator==(const Iterator& other) const {
        return position_ == other.position_ && stride_ == other.stride_;
      }
      bool operator!=(const Iterator& other) const { return !(*this == other); }

     private:
      float* position_;
      int32_t stride_;
    };

    ChannelView(float* data, int32_t stride) : data_(data), stride_(stride) {}
    float& operator[](int64_t i) { return data_[i * stride_]; }
    const float& operator[](int64_t i) const { return data_[i * stride_]; }
    float* data() const { return data_; }
    int32_t stride() const { return stride_; }
    Iterator begin() const { return Iterator(data_, stride_); }
    bool operator==(const ChannelView& other) const {
      return data_ == other.data_ && stride_ == other.stride_;
    }
    bool operator!=(const ChannelView& other) const { return !(*this == other); }

   private:
    float* data_;
    int32_t stride_;
  };

  virtual ~AudioBuffer() = default;
  virtual ChannelView getChannel(int channel) = 0;
  virtual ChannelView getChannel(int channel) const = 0;

  int32_t getNumChannels() const { return num_channels_; }
  int32_t getNumSamples() const { return num_samples_; }
  // Changes the count only: the memory behind the view must already hold that
  // many samples per channel.
  void setNumSamples(int num_samples) { num_samples_ = num_samples; }

  // Two views of the same memory with the same shape.
  bool operator==(const AudioBuffer& other) const;
  bool operator!=(const AudioBuffer& other) const { return !(*this == other); }

 protected:
  AudioBuffer() = default;
  AudioBuffer(int32_t num_channels, int32_t num_samples)
      : num_channels_(num_channels), num_samples_(num_samples) {}
  AudioBuffer(const AudioBuffer&) = default;
  AudioBuffer& operator=(const AudioBuffer&) = default;

 private:
  int32_t num_channels_ = 0;
  int32_t num_samples_ = 0;
};

}  // namespace ostrel
