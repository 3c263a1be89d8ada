// Feeds arbitrary bytes to the clip settings reader, with a loader that
// serves the same bytes for every URI (so they also reach the audio
// decoders, the MIDI reader and the parameter-change points), and plays
// whatever clip comes out through the fading renderer. Each step must build
// a clip or throw a std::exception, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "music_dsp/core/clip_serialisation.h"
#include "music_dsp/core/in_memory_resource.h"
#include "music_dsp/file/midi_file.h"
#include "music_dsp/processors/fading_sequenced_clip_renderer.h"

namespace {

using namespace Quillmar::MusicDSP;

class EchoLoader : public File::IResourceLoader {
 public:
  explicit EchoLoader(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
  std::unique_ptr<File::IResource> load(const std::string& uri) override {
    return std::make_unique<File::InMemoryResource>(bytes, uri);
  }

 private:
  std::vector<std::uint8_t> bytes;
};

void play(std::unique_ptr<Processors::SourceProcessorUtilities::SequencedClip> clip) {
  EnvelopeGeneratorSettings fade;
  fade.releaseMs = 2.0f;
  Processors::SourceProcessorUtilities::FadingSequencedClipRenderer renderer(
      std::move(clip), std::make_unique<DSP::EnvelopeGenerator>(fade));
  renderer.prepare({48000.0, 64});
  Core::Block out(8, 64);
  out.context.num_samples = 64;
  out.context.tempo = 120.0;
  out.context.sample_rate = 48000.0;
  for (int b = 0; b < 8; ++b) {
    out.clear();
    out.context.beat_position = -1.0 + 0.75 * b;
    renderer.process(out, b < 6);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Paths would make the run read whatever files the input names.
  if (text.find("_path") != std::string::npos) return 0;
  const std::vector<std::uint8_t> bytes(data, data + size);
  EchoLoader loader(bytes);
  try {
    play(sequencedClipFromJson(text, &loader));
  } catch (const std::exception&) {
  }
  try {
    (void)File::MidiFile::loadMidiFromResource(File::InMemoryResource(bytes, "file://fuzz.mid"));
  } catch (const std::runtime_error&) {
  }
  return 0;
}
