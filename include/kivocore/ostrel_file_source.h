/* A decoded audio source: interleaved 32-bit float frames with random access
 * by frame, whatever the encoded format (WAV, MP3, AAC in ADTS, Ogg Vorbis).
 * The factories recognise the format by content, passing over ID3 tags, and
 * fall back to the extension the caller gives. A source serves one thread at
 * a time. */
#ifndef KIVOCORE_OSTREL_FILE_SOURCE_H_
#define KIVOCORE_OSTREL_FILE_SOURCE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "kivocore/kivo_export.h"
#include "kivocore/ostrel_resource_stream.h"

namespace ostrel {

class KIVO_API FileSource {
 public:
  FileSource();
  FileSource(const FileSource& other);
  FileSource& operator=(const FileSource& other); /* copies nothing */

  /* True when the next read starts at the frame (0 up to getNumFrames()). */
  virtual bool seek(std::uint64_t frame) = 0;
  /* Writes at most frames frames (channels interleaved, 3-8 channels in the
   * WAV order FL FR FC LFE BL BR SL SR for every format) into output;
   * answers the frames written, 0 at the end. */
  virtual std::uint64_t read(float* output, std::uint64_t frames) = 0;
  virtual std::uint64_t getNumChannels() = 0;
  virtual std::uint64_t getSampleRate() = 0;
  /* The frames that reads deliver from the start. */
  virtual std::uint64_t getNumFrames() = 0;
  virtual std::uint64_t getBitsPerSample() = 0;
  /* The index of the next frame to read. */
  virtual std::uint64_t getPosition() = 0;
  virtual ~FileSource();
  virtual std::string getPath(); /* "" */

  /* Null when the format is not recognised, has no decoder (M4A, FLAC), the
   * decoder cannot open the stream, or the stream is null. The extension is
   * bare and lower case ("wav") or empty. The source keeps the stream. */
  static std::unique_ptr<FileSource> createFromStream(std::shared_ptr<IResourceStream> stream,
                                                      const std::string& extension);
  /* Reads the bytes in place. Without ownership the caller keeps them alive
   * as long as the source; with ownership (a block from new[]) they are
   * freed with the source, or before the factory answers null. */
  static std::unique_ptr<FileSource> createFromMemory(const std::uint8_t* data, std::uint64_t size,
                                                      const std::string& extension,
                                                      bool takeOwnership);
};

}  // namespace ostrel

#endif /* KIVOCORE_OSTREL_FILE_SOURCE_H_ */
