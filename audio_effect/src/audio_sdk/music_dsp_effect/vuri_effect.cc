/*
 * Feeds audio blocks through a graph held by a realtime rendering context and writes the result
 * back over the input. The loaders all end in Impl::load, which runs a builder and hands the node
 * to Impl::install; the first install creates the context, later ones swap the graph inside it.
 * During a block, process lends the bus buffer to the input callback through currentBuffer, then
 * copies the rendered channels out. The stored position links process, which advances it, to
 * updatePosition, which compares it with the host's.
 */
#include "audio_effect/src/audio_sdk/music_dsp_effect/vuri_effect.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <stdexcept>

#include "audio_effect/src/audio_sdk/music_dsp_effect/test_resource_loader.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "audio_effect/src/utils/resource_pack/resource_pack.h"
#include "music_dsp/core/tempo_conversions.h"
#include "music_dsp/file/file_readers.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/graph/node_factory.h"
#include "music_dsp/graph/realtime_rendering_context.h"

namespace ostrel {

namespace Graph = Quillmar::MusicDSP::Graph;
namespace MusicCore = Quillmar::MusicDSP::Core;
namespace MusicFile = Quillmar::MusicDSP::File;

struct VURIEffect::Impl {
  // The first bus's buffer while a block renders; read by the input callback.
  AudioBuffer* currentBuffer = nullptr;
  // Null until the first successful build; process, prepareGraph and the seeks test it to learn
  // whether there is anything to drive.
  std::shared_ptr<Graph::RealtimeRenderingContext> context;
  // Negative until prepareGraph runs; install prepares a new context only when this is above zero.
  double sampleRate = -1.0;
  int32_t blockSize = 0;
  // Counted in samples: process adds each block's length, even without a graph, and updatePosition
  // overwrites it on a jump.
  int64_t position = 0;
  std::shared_ptr<Graph::INode> graph;

  void prepareContext() {
    context->prepare(sampleRate, blockSize);
    log_printf(OSTREL_LOG_INFO, "[VURIEffect]: prepare with sample rate %f and block size %d",
               sampleRate, blockSize);
  }

  void supplyInput(MusicCore::AudioBuffer& target) const {
    if (currentBuffer == nullptr) return;
    target.clear();
    // Only the channels and samples both buffers have are copied. With a mono bus and a stereo
    // target, channel 1 stays silent from the clear above.
    const int channels = std::min(currentBuffer->getNumChannels(), target.getNumChannels());
    const int n = std::min(currentBuffer->getNumSamples(), target.getNumSamples());
    for (int c = 0; c < channels; ++c) {
      const AudioBuffer::ChannelView from = currentBuffer->getChannel(c);
      float* into = target.getWritePointer(c, 0);
      for (int i = 0; i < n; ++i) into[i] = from[i];
    }
  }

  void install(std::shared_ptr<Graph::INode> node) {
    if (context) {
      // Reusing the context keeps its input callback and preparation, so neither is set up again
      // here.
      context->setGraph(node);
    } else {
      auto fresh = std::make_shared<Graph::RealtimeRenderingContext>(node);
      fresh->setAudioSourceCallback(
          0, [this](MusicCore::AudioBuffer& target, const MusicCore::ProcessingContext&) {
            supplyInput(target);
          });
      context = std::move(fresh);
      if (sampleRate > 0.0) prepareContext();
      context->play();
    }
    // Assigned last, so when setGraph throws, getGraphState still reads the earlier graph.
    graph = std::move(node);
  }

  // Builds with `build`; std::exception texts are logged with `failure`.
  template <typename Build>
  int32_t load(const char* failure, Build build) {
    try {
      // The builder finishes before install starts, so a text that fails to build leaves the
      // context and graph untouched.
      install(build());
      return 0;
    } catch (const std::exception& e) {
      log_printf(OSTREL_LOG_ERROR, failure, e.what());
      return -1;
    }
  }
};

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

VURIEffect::VURIEffect() : impl_(std::make_shared<Impl>()) {}

VURIEffect::~VURIEffect() = default;

void VURIEffect::prepareGraph(double sampleRate, uint32_t maxBlockLength) {
  impl_->sampleRate = sampleRate;
  // The clamp keeps the cast from turning negative: 4294967295 becomes 2147483647.
  impl_->blockSize = static_cast<int32_t>(std::min<uint32_t>(maxBlockLength, INT32_MAX));
  if (!impl_->context) return;
  try {
    impl_->prepareContext();
  } catch (const std::exception& e) {
    log_printf(OSTREL_LOG_ERROR, "[VURIEffect]: occur error when processing, %s", e.what());
  }
}

int32_t VURIEffect::loadGraphFromJsonFile(const std::string& path,
                                          const std::vector<std::string>& folders) {
  // The file is read before Impl::load is entered, so a read exception passes to the caller
  // instead of becoming -1.
  return loadGraphFromJsonText(MusicFile::readFileToString(path), folders);
}

int32_t VURIEffect::loadGraphFromJsonText(const std::string& text,
                                          const std::vector<std::string>& folders) {
  log_printf(OSTREL_LOG_DEBUG, "[VURIEffect]: load vuri json");
  return impl_->load("invalid json file, %s",
                     [&] { return Graph::buildGraphFromJson(bytesOf(text), folders); });
}

int32_t VURIEffect::loadGraphFromFile(const std::string& path) {
  return impl_->load("invalid json file, %s", [&] {
    return Graph::buildNodeFromJsonFile(path, MusicFile::createSharedLocalFileLoader({}));
  });
}

int32_t VURIEffect::loadGraphFromText(const std::string& text) {
  return impl_->load("invalid json file, %s", [&] {
    return Graph::buildNodeFromJsonText(bytesOf(text), MusicFile::createSharedLocalFileLoader({}));
  });
}

int32_t VURIEffect::loadPresetFromFolder(const std::string& folder) {
  std::string path = folder;
  // The empty test must come first, because back() on an empty string is undefined. Both "presets"
  // and "presets/" lead to "presets/vuri_preset.json".
  if (path.empty() || path.back() != '/') path += "/";
  path += "vuri_preset.json";
  log_printf(OSTREL_LOG_INFO, "[VURIEffect]: try to load from %s", path.c_str());
  return loadGraphFromFile(path);
}

int32_t VURIEffect::loadGraphFromResourcePack(const std::string& path) {
  std::map<std::string, std::vector<std::uint8_t>> entries;
  if (auto pack = ResourcePack::open(path, false)) {
    // When two entries share a name, the later one replaces the earlier.
    for (PackEntry& entry : pack->getAllResources()) entries[entry.name] = std::move(entry.data);
  }
  // A pack that does not open leaves the map empty, and operator[] then supplies empty bytes for
  // each name, so the outcome rests with the graph builder.
  return impl_->load("load ddsp model failed %s", [&] {
    auto loader = std::make_shared<MusicDSPTesting::TestResourceLoader>();
    loader->addResource(entries["model.bin"], "file://model.bin");
    loader->addResource(entries["model.txt"], "file://model.txt");
    return Graph::buildNodeFromJsonText(entries["graph.json"], loader);
  });
}

std::string VURIEffect::getGraphState() {
  if (!impl_->graph) {
    log_printf(OSTREL_LOG_ERROR, "[VURIEffectForQJ]: empty graph");
    return {};
  }
  const std::vector<std::uint8_t> state = impl_->graph->getState();
  return {state.begin(), state.end()};
}

int32_t VURIEffect::process(std::vector<Bus>& buses) {
  if (buses.empty() || !buses[0].audio_buffer) return -1;
  AudioBuffer& bus = *buses[0].audio_buffer;
  const int32_t n = bus.getNumSamples();
  // Advances before the context test, so the count follows the host's blocks even while no graph
  // is loaded.
  impl_->position += n;
  if (!impl_->context) return n;
  impl_->currentBuffer = &bus;
  try {
    const Graph::AudioPort& rendered = impl_->context->render(n);
    for (int c = 0; c < bus.getNumChannels(); ++c) {
      // Checked per channel as the copy goes: a mono graph on a stereo bus overwrites channel 0,
      // then throws at c = 1, and channel 1 keeps its input. Surplus graph channels are dropped.
      if (c >= rendered.getNumChannels()) {
        throw std::out_of_range("the graph renders " + std::to_string(rendered.getNumChannels()) +
                                " channels, the bus has " + std::to_string(bus.getNumChannels()));
      }
      const float* from = rendered.getChannelPointer(c);
      AudioBuffer::ChannelView into = bus.getChannel(c);
      for (int32_t i = 0; i < n; ++i) into[i] = from[i];
    }
  } catch (const std::exception& e) {
    log_printf(OSTREL_LOG_ERROR, "[VURIEffect]: occur error when processing, %s", e.what());
  }
  // Reached after a normal render and after a caught exception alike, so the pointer to the
  // caller's buffer does not outlast the block.
  impl_->currentBuffer = nullptr;
  return n;
}

bool VURIEffectForQJ::seek(int64_t position, int32_t) {
  if (position < 0 || !impl_->context) return false;
  // A target within the 2 ms tolerance moves nothing, yet the seek still answers true.
  updatePosition(position);
  return true;
}

bool VURIEffectForQJ::seekSeconds(double seconds, int32_t mode) {
  const double samples = seconds * impl_->sampleRate;
  // A time that is no sample position (negative, NaN, beyond 64 bits) is refused.
  if (!(samples >= 0.0) || samples >= 9.2e18) return false;
  return seek(static_cast<int64_t>(samples), mode);
}

void VURIEffectForQJ::updatePosition(int64_t position) {
  if (!impl_->context) return;
  const double distance =
      std::fabs(static_cast<double>(position) - static_cast<double>(impl_->position));
  // At 44100 Hz the threshold is 88.2 samples, so a drift of 88 is ignored and one of 89 moves the
  // play head.
  if (!(distance > 0.002 * impl_->sampleRate)) return;
  log_printf(OSTREL_LOG_INFO, "Seek to %lld from %lld", static_cast<long long>(position),
             static_cast<long long>(impl_->position));
  // The play head takes beats: the sample target at the transport's tempo.
  const double tempo = impl_->context->getHostTransport()->tempo.load();
  impl_->context->setPlayHeadPosition(
      Quillmar::MusicDSP::samplesToBeats(position, impl_->sampleRate, tempo));
  // Stored only after the play head has moved, so the next comparison starts from the new place.
  impl_->position = position;
}

}  // namespace ostrel
