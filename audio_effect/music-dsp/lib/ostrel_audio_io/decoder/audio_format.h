// Recognition of an audio file's format by its content and by its file-name
// extension.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/i_resource_stream.h"

namespace ostrel {

enum AudioFormat : int32_t {
  kAudioFormatUnknown = 0,
  kAudioFormatWav = 1,
  kAudioFormatMp3 = 2,
  kAudioFormatM4a = 3,
  kAudioFormatAac = 4,  // raw AAC in ADTS framing
  kAudioFormatOgg = 5,
  kAudioFormatFlac = 6,
};

// Tests the content between the ID3 tags (audio_tags.h) in the order WAV,
// M4A, Ogg, FLAC, ADTS, MP3 and answers the first that holds; content with
// tags that is none of the others is MP3. 0 for a null stream or when none
// holds. The stream is left at position 0.
int32_t detectAudioFormat(std::shared_ptr<IResourceStream> stream);
// An exact, case-sensitive match of a bare extension ("wav", not ".wav").
int32_t audioFormatFromExtension(const std::string& extension);
// The extension after the last "." of the path; 0 without one.
int32_t audioFormatFromPath(const std::string& path);
// The content of the file when it is recognised, else its extension.
int32_t detectAudioFormatOfFile(const std::string& path);
// "unknown", "wav", "mp3", "m4a", "aac", "ogg" or "flac".
std::string audioFormatName(int32_t format);

}  // namespace ostrel
