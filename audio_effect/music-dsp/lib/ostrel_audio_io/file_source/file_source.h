// A decoded audio source: interleaved 32-bit float frames with random access
// by frame, whatever the encoded format. The factories recognise the format
// by content (falling back to the extension the caller gives) and pick the
// decoder. Exported for hosts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"
#include "kivocore/kivo_export.h"

namespace ostrel {

class KIVO_API FileSource {
 public:
  FileSource();
  FileSource(const FileSource& other);
  FileSource& operator=(const FileSource& other);  // copies nothing

  virtual bool seek(uint64_t frame) = 0;
  // Writes at most frames frames (channels interleaved) into output; answers
  // the frames written.
  virtual uint64_t read(float* output, uint64_t frames) = 0;
  virtual uint64_t getNumChannels() = 0;
  virtual uint64_t getSampleRate() = 0;
  virtual uint64_t getNumFrames() = 0;
  virtual uint64_t getBitsPerSample() = 0;
  // The index of the next frame to read.
  virtual uint64_t getPosition() = 0;
  virtual ~FileSource();
  virtual std::string getPath();  // ""

  // Null when the format is not recognised, has no decoder (M4A, FLAC), the
  // decoder cannot open the stream, or the stream is null. The extension is
  // bare and lower case ("wav") or empty.
  static std::unique_ptr<FileSource> createFromStream(std::shared_ptr<IResourceStream> stream,
                                                      const std::string& extension);
  // Wraps the bytes in a memory stream. Without ownership the caller keeps
  // them alive as long as the source; with ownership (a block from new[])
  // they are freed with the source, or before the factory answers null.
  static std::unique_ptr<FileSource> createFromMemory(const uint8_t* data, uint64_t size,
                                                      const std::string& extension,
                                                      bool takeOwnership);
};

}  // namespace ostrel
