// WAV bytes read from a file on disk; the size is taken when it opens.
#pragma once

#include <cstdio>
#include <memory>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_byte_source.h"

class WavFileSource : public WavByteSource {
 public:
  // Null when the file does not open for reading or its size is unknown.
  static std::unique_ptr<WavFileSource> open(const char* path);
  ~WavFileSource() override;

  uint64_t size() const override { return size_; }
  bool readAt(uint64_t offset, kivocore::span<uint8_t> out) override;

 private:
  WavFileSource(std::FILE* file, uint64_t size) : file_(file), size_(size) {}

  std::FILE* file_;
  const uint64_t size_;
  // Where the C library's file position is, so sequential reads need no seek.
  uint64_t position_ = 0;
};
