/*
 * Turns an encoded stream or memory block into a FileSource by finding its format and opening the
 * matching decoder on it. createFromMemory only wraps its bytes in a stream and goes on to
 * createFromStream, which removes the tags, detects the format from the content, falls back to the
 * extension and looks the decoder up in kDecoders. Failure at any of these steps gives a null
 * pointer.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/file_source.h"


#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/aac_decoder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_format.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/audio_tags.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/mp3_decoder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/ogg_decoder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/wav_decoder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/file_source/stream_source_impl.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/memory_resource_stream.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace {

using DecoderMaker = std::unique_ptr<AudioDecoder> (*)();

// Gives every decoder type the same plain function signature, so the table can hold them as
// constant pointers.
template <typename Decoder>
std::unique_ptr<AudioDecoder> make() {
  return std::make_unique<Decoder>();
}

// The decoder of each format that has one.
struct DecoderEntry {
  int32_t format;
  DecoderMaker create;
};
// A format with no entry here makes createFromStream return null even though it was recognised.
constexpr DecoderEntry kDecoders[] = {
    {kAudioFormatWav, make<WavDecoder>},
    {kAudioFormatMp3, make<MP3Decoder>},
    {kAudioFormatAac, make<AACDecoder>},
    {kAudioFormatOgg, make<OggDecoder>},
};

}  // namespace

FileSource::FileSource() = default;
FileSource::FileSource(const FileSource&) = default;
FileSource& FileSource::operator=(const FileSource&) { return *this; }
FileSource::~FileSource() = default;
std::string FileSource::getPath() { return ""; }

std::unique_ptr<FileSource> FileSource::createFromStream(std::shared_ptr<IResourceStream> stream,
                                                         const std::string& extension) {
  if (stream == nullptr) return nullptr;
  // Decoders see the content between the file's ID3 tags.
  stream = withoutTags(std::move(stream));
  // The content decides first; the extension counts only when the content is not recognised, so a
  // misnamed file still gets the decoder its bytes call for.
  int32_t format = detectAudioFormat(stream);
  if (format == kAudioFormatUnknown) {
    log_printf(OSTREL_LOG_WARNING, "FileSource::createFromStream detector format unknown, fallback to detect extension");
    format = audioFormatFromExtension(extension);
    if (format == kAudioFormatUnknown) {
      log_printf(OSTREL_LOG_WARNING, "FileSource::createFromStream detector detect extension failed");
      return nullptr;
    }
  }
  // The decoder has to start at the first byte, wherever detection left the read position.
  stream->seek(0, 0);
  for (const DecoderEntry& entry : kDecoders) {
    if (entry.format != format) continue;
    // Moving the stream inside the loop is sound because both paths below return, so no later
    // entry sees the emptied pointer.
    auto source = std::make_unique<StreamSourceImpl>(entry.create(), std::move(stream));
    // The constructor cannot return a failure, so the open is checked here; the half-made source
    // is destroyed on return.
    if (!source->isOpen()) return nullptr;
    return source;
  }
  return nullptr;
}

std::unique_ptr<FileSource> FileSource::createFromMemory(const uint8_t* data, uint64_t size,
                                                         const std::string& extension,
                                                         bool takeOwnership) {
  // This function neither copies nor frees data; takeOwnership goes on to the stream as given.
  std::shared_ptr<IResourceStream> stream =
      std::make_shared<MemoryResourceStream>(data, size, takeOwnership);
  return createFromStream(std::move(stream), extension);
}

}  // namespace ostrel
