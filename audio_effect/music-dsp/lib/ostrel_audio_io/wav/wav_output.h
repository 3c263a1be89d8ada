// Writes a WAV file through a byte sink: frames as stored bytes or converted
// from floating point, labelled cue points, and on close the real headers
// over the placeholders written at the start.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/sink/file_io.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/audio_output.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_chunk_tree.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_cue_list.h"

class WavOutput : public AudioOutput {
 public:
  // Error codes; each text carries its code.
  static constexpr int32_t kErrorNotOpened = 2;
  static constexpr int32_t kErrorChannels = 3;
  static constexpr int32_t kErrorSampleRate = 4;
  static constexpr int32_t kErrorFormat = 5;
  // A write to the sink failed, or the file would outgrow what its 32-bit
  // sizes can describe.
  static constexpr int32_t kErrorWrite = 7;

  // A writer without a sink: error code 2.
  WavOutput();
  // Format indexes are those of wav_format.h. Without a sink the writer makes
  // a disk file of its own; a given sink stays the caller's and must outlive
  // the writer's close.
  WavOutput(const char* path, int32_t sampleRate, int32_t channels, int32_t formatIndex,
            ostrel::FileIO* sink);
  // Does not write the headers: a writer destroyed without close leaves the
  // zero placeholders in the file.
  ~WavOutput() override;

  // Writes the pad byte, the cue and label chunks and the headers, then
  // closes the sink. A second close does nothing.
  int32_t close() override;
  // Float writes convert to 16-bit and 24-bit, rounding and saturating; the
  // interleaved 32-bit float variant also writes float files unchanged. To
  // other formats float writes write nothing.
  int32_t writePlanar(kivocore::span<const double* const> channels, int32_t frames) override;
  int32_t writePlanar(kivocore::span<const float* const> channels, int32_t frames) override;
  // As many whole frames as the buffer holds, byte for byte.
  virtual int32_t writeRaw(kivocore::span<const uint8_t> frames);
  virtual int32_t writeInterleaved(kivocore::span<const double> samples);
  virtual int32_t writeInterleaved(kivocore::span<const float> samples);

  // A labelled cue point at the frame position plus the offset; -1, with
  // nothing added, when that lies outside 0 to 2^32 - 1.
  int32_t addLabel(const char* text, int32_t offset);
  int32_t addLabel(uint32_t number, int32_t offset);

 private:
  enum class Rounding { kHalfAwayFromZero, kHalfUp };
  template <typename T, typename Load>
  int32_t writeConverted(int64_t frames, Rounding rounding, Load load);
  // Writes data bytes to the sink, counting the frames; false after setting
  // the write error.
  bool writeSamples(kivocore::span<const uint8_t> bytes, int64_t frames);
  bool writeChecked(kivocore::span<const uint8_t> bytes);
  bool seekChecked(int64_t position, int32_t whence);
  void setWriteError();
  int64_t dataBytes() const;

  std::unique_ptr<ostrel::FileIO> ownedSink_;
  ostrel::FileIO* sink_ = nullptr;
  WavChunkTree chunks_;
  WavCueList cues_;
  std::vector<uint8_t> scratch_;
};
