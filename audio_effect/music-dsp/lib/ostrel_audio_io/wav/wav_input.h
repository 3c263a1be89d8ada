// Reads a PCM or IEEE-float WAV file: its format and length, and its frames as
// stored or converted to floating point, with seeking by frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/audio_input.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_byte_source.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_chunk_tree.h"

class WavInput : public AudioInput {
 public:
  // Error codes; each text carries its code.
  static constexpr int32_t kErrorEndOfData = 1;  // a read reached the end
  static constexpr int32_t kErrorNotFound = 2;
  static constexpr int32_t kErrorFormat = 5;
  static constexpr int32_t kErrorChannels = 6;

  // A reader without a file: error code 2, empty error text.
  WavInput();
  // Opens the file and checks its headers; usable when the error code is 0.
  explicit WavInput(const char* path);
  // The same over bytes from elsewhere (memory, a resource stream).
  explicit WavInput(std::unique_ptr<WavByteSource> source);
  ~WavInput() override = default;

  int32_t close() override;
  // Float reads convert 16-bit and 24-bit files only; other formats set and
  // answer error 5. Frames past the end of the data are set to 0 and the
  // error becomes 1. From then on every read and seek answers the error
  // without effect until clearError.
  int32_t readPlanar(kivocore::span<double* const> channels, int32_t frames) override;
  int32_t readPlanar(kivocore::span<float* const> channels, int32_t frames) override;
  // A frame at or past the end changes nothing and answers 0.
  int32_t seek(uint32_t frame) override;
  // As many whole frames as the buffer holds, byte for byte, taken only from
  // the samples of the "data" chunk; fewer than that sets error 1.
  virtual int32_t readRaw(kivocore::span<uint8_t> buffer);
  // Interleaved reads fill whole frames of the view.
  virtual int32_t readInterleaved(kivocore::span<double> out);
  virtual int32_t readInterleaved(kivocore::span<float> out);

  // The index of the file's top-level chunks.
  const WavChunkTree& getChunks() const { return chunks_; }

 private:
  void open(std::unique_ptr<WavByteSource> source);
  // Chooses the format index from the "fmt " chunk; false after setting the
  // error that refuses it.
  bool readFormat(uint64_t fmt_at);
  template <typename T, typename Store>
  int32_t readConverted(int64_t frames, Store store);

  // Answers true, after setting the end-of-data error, when the reader has
  // no usable format, as after clearError on a reader that failed to open.
  bool refuseUnopened();

  std::unique_ptr<WavByteSource> source_;
  bool opened_ = false;  // the headers were read and accepted
  std::vector<uint8_t> scratch_;
  WavChunkTree chunks_;
  uint16_t blockAlign_ = 0;
  uint64_t dataOffset_ = 0;  // of the first sample
};
