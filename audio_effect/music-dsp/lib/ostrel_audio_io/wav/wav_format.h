// The sample formats that the WAV reader and writer share, by format index.
#pragma once

#include <cstdint>

// Index 3 is IEEE float and index 4 signed integer, so a 32-bit file keeps its
// kind through a read and a write.
enum WavFormatIndex : int32_t {
  kWavFormatPcm8 = 0,
  kWavFormatPcm16 = 1,
  kWavFormatPcm24 = 2,
  kWavFormatFloat32 = 3,
  kWavFormatPcm32 = 4,
};
inline constexpr int32_t kWavFormatCount = 5;

inline constexpr uint16_t kWavTagPcm = 1;
inline constexpr uint16_t kWavTagFloat = 3;
inline constexpr uint16_t kWavTagExtensible = 0xFFFE;

struct WavSampleFormat {
  int32_t bitsPerSample;
  int32_t bytesPerSample;
  uint16_t formatTag;
};

inline constexpr WavSampleFormat kWavSampleFormats[kWavFormatCount] = {
    {8, 1, kWavTagPcm}, {16, 2, kWavTagPcm}, {24, 3, kWavTagPcm},
    {32, 4, kWavTagFloat}, {32, 4, kWavTagPcm},
};

// Most channels a reader or writer accepts; with at most 4 bytes a sample a
// frame then fits in 96 bytes.
inline constexpr int32_t kWavMaxChannels = 24;
