// Feeds arbitrary bytes to the WAV reader and the cue reader from memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_cue_list.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_input.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_memory_source.h"

// Opens the bytes as a WAV, looks up each cue by its own id, then branches on the error code. A
// refused input gets two small reads with its error cleared; an accepted one is read raw, from its
// middle, from its start and at its end, with buffers sized from the channel count and frame size
// the reader reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kivocore::span<const uint8_t> bytes(data, size);
  WavInput input(std::make_unique<WavMemorySource>(bytes));

  WavMemorySource source(bytes);
  WavCueList cues;
  cues.readCues(input.getChunks(), source);
  for (const WavCuePoint& point : cues.getPoints()) cues.findCue(point.cueId);

  if (input.getErrorCode() != 0) {
    // A refused file must stay harmless even when its error is cleared.
    input.clearError();
    uint8_t raw[64];
    input.readRaw(raw);
    input.clearError();
    float samples[64];
    input.readInterleaved(samples);
    return 0;
  }
  const int32_t channels = input.getNumChannels();
  // Room for 64 whole frames: 4 bytes per frame give 256 bytes.
  std::vector<uint8_t> raw(static_cast<size_t>(input.getBytesPerFrame()) * 64);
  input.readRaw(raw);
  input.seek(static_cast<uint32_t>(input.getNumFrames() / 2));
  std::vector<float> interleaved(static_cast<size_t>(channels) * 100);
  input.readInterleaved(interleaved);
  input.clearError();
  input.seek(0);
  std::vector<std::vector<double>> planar(static_cast<size_t>(channels), std::vector<double>(70));
  std::vector<double*> pointers;
  for (auto& channel : planar) pointers.push_back(channel.data());
  // Only a nonzero answer ends the loop, so a reader still answering 0 past its last frame would
  // hang here.
  while (input.readPlanar(pointers, 70) == 0) {
  }
  input.clearError();
  input.seek(static_cast<uint32_t>(input.getNumFrames()));
  while (input.readRaw(raw) == 0) {
  }
  input.close();
  return 0;
}
