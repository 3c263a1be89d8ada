// Music-DSP graph contexts behind the C interface: graphs built from JSON
// text, files, a processor name or an encrypted effect file, rendered block by
// block through a realtime rendering context on the caller's thread.
#include "kivo_interface/src/capi/graph_context_adapter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/resource_finder/file_resource_finder.h"
#include "audio_effect/src/utils/print_log/print_log.h"
#include "audio_effect/src/utils/resource_pack/pack_cipher.h"
#include "common_util/log/kivo_log.h"
#include "kivo_interface/src/capi/ae_compressor.h"
#include "kivo_interface/src/capi/host_memory.h"
#include "kivo_interface/src/capi/record_checks.h"
#include "music_dsp/file/file_readers.h"
#include "music_dsp/graph/graph_builder.h"
#include "music_dsp/graph/node_factory.h"
#include "music_dsp/graph/processor_node.h"
#include "music_dsp/graph/realtime_rendering_context.h"
#include "music_dsp/processors/parameters.h"
#include "music_dsp/processors/processor_factory.h"
#include "music_dsp/processors/processor_state.h"

namespace kivocore {
namespace capi {

namespace Graph = Quillmar::MusicDSP::Graph;
namespace Processors = Quillmar::MusicDSP::Processors;
namespace Core = Quillmar::MusicDSP::Core;

// Funnels every way of building a context into makeGraphContext, which ties a rendering context to
// a callback that reads the host block behind currentInput. The file and effect-file entry points
// reduce their source to graph text and call the JSON-text functions, both to create a context and
// to replace the graph of an existing one. A context must be prepared before it renders.
// Preparation also changes how parameter settings travel: from direct writes on the processor to
// changes queued in the rendering context. Exceptions thrown while a graph is built, prepared or
// rendered become status codes.
struct KIVOCoreGraphContext {
  std::shared_ptr<Graph::RealtimeRenderingContext> renderingContext;
  // Set only when the context is built from a processor name and null otherwise; parameter
  // settings are refused while it is null.
  std::shared_ptr<Processors::IProcessor> processor;
  // Kept beside the rendering context because KIVOCoreGraphContextGetEncryptedState reads the
  // state from here.
  std::shared_ptr<Graph::INode> graph;
  bool prepared = false;
  // Rate and block length of the last successful prepare. A failed prepare goes back to them, and
  // maxBlockSize also limits the blocks that process takes.
  double sampleRate = 0.0;
  int32_t maxBlockSize = 0;
  // The input of the process call under way; read by the input supplier.
  const audioBuffer* currentInput = nullptr;
};

namespace {

constexpr int32_t kInvalid = KIVOCoreStatus_InvalidArgument;
constexpr int32_t kProcessorNotBuilt = KIVOCoreStatus_ProcessorNotBuilt;
constexpr int32_t kParameterRefused = KIVOCoreStatus_ParameterRefused;
constexpr int32_t kNotPrepared = KIVOCoreStatus_GraphNotPrepared;
constexpr int32_t kGraphNotBuilt = KIVOCoreStatus_GraphNotBuilt;
constexpr int32_t kFileUnreadable = KIVOCoreStatus_FileUnreadable;
// An effect file holds a graph and the resources it names, sealed.
constexpr std::uint64_t kMaxEffectFileBytes = std::uint64_t{256} << 20;
constexpr int32_t kNoContext = KIVOCoreStatus_GraphContextMissing;

constexpr int kKeyBits = 128;
constexpr std::size_t kParameterRecordBytes = sizeof(audioProcessorParameter);
// Bounds the search for the end of a name, since a record's name may fill its field with no
// terminator.
constexpr std::size_t kParameterNameBytes = sizeof(audioProcessorParameter::name);
static_assert(kParameterRecordBytes == 156, "the host lays parameter records end to end");

// One cipher serves the whole file, for reading effect files and for sealing state. It is built on
// first use, and C++ guarantees that concurrent first calls build it once.
const ostrel::PackCipher& cipher() {
  static const ostrel::PackCipher instance(kKeyBits);
  return instance;
}

// A positive count needs a table whose every entry is a text.
std::optional<std::vector<std::string>> readPaths(int32_t pathCount, const char** paths) {
  std::vector<std::string> list;
  // A count of zero gives an empty list, not nullopt, so the table may be null in that case. The
  // callers have refused negative counts before they get here.
  if (pathCount <= 0) return list;
  if (paths == nullptr) return std::nullopt;
  for (int32_t i = 0; i < pathCount; ++i) {
    if (paths[i] == nullptr) return std::nullopt;
    // Copies the text, so the list does not depend on the host's table after this call.
    list.emplace_back(paths[i]);
  }
  return list;
}

// A text on one line: its line breaks and tabs as spaces.
std::string oneLine(const char* text) {
  // Building a std::string from a null pointer is undefined, so null becomes an empty line.
  std::string line = text != nullptr ? text : "";
  // Replaces character for character and keeps the length: a carriage return followed by a line
  // feed becomes two spaces.
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return line;
}

// A graph that could not be built: the reason (which names the processor,
// key or value at fault) in one ERROR line, the text it came from in one
// DEBUG line.
void logRefusedGraph(const char* reason, const char* text) {
  log_printf(OSTREL_LOG_ERROR, "cannot create context from string, error: %s",
             oneLine(reason).c_str());
  // The graph text can be long, so it stays out of the ERROR line. makeGraphContext passes null
  // here because it has no text at hand, and then this line is left out.
  if (text != nullptr && *text != '\0') KIVO_LOG(DEBUG) << "refused graph: " << oneLine(text);
}

// Answers null in place of an exception, with the reason already logged; the callers turn null
// into kGraphNotBuilt.
std::shared_ptr<Graph::INode> buildGraphFromJsonText(const char* text,
                                                     std::vector<std::string> paths) {
  try {
    const std::string json(text);
    return Graph::buildGraphFromJson(std::vector<std::uint8_t>(json.begin(), json.end()),
                                     std::move(paths));
  } catch (const std::exception& e) {
    logRefusedGraph(e.what(), text);
    return nullptr;
  }
}

// The factory's processors, and the AECompressor, which only graph contexts
// build. Throws what the factory throws.
std::shared_ptr<Processors::IProcessor> makeProcessor(const std::string& name) {
  if (name == "AECompressor") return std::make_shared<AECompressor>();
  return Processors::ProcessorFactory::build(name, std::vector<std::string>{});
}

// Covers creation by name only. Callers that need the exception itself, such as settingsTarget, go
// to makeProcessor directly.
std::shared_ptr<Processors::IProcessor> buildProcessorByName(const char* name) {
  try {
    return makeProcessor(name);
  } catch (const std::exception&) {
    log_printf(OSTREL_LOG_ERROR, "[KIVO]: create processor failed, name %s\n", name);
    return nullptr;
  }
}

// Builds a graph of one node that holds the given processor itself, not a copy, so settings
// written to the processor reach what is rendered. The processor's name serves as node id, and
// audio in, audio out and parameter changes are each exposed as port 0. postNamedParameters relies
// on that parameter-change port being number 0.
std::shared_ptr<Graph::INode> wrapProcessorInGraph(
    const std::shared_ptr<Processors::IProcessor>& processor) {
  const std::string id = processor->getName();
  Graph::GraphBuilder builder;
  builder.insertNode(id, std::make_shared<Graph::ProcessorNode>(processor))
      .withPort(Graph::PortDirection::Input, Graph::PortType::Audio, 0, {id, 0})
      .withPort(Graph::PortDirection::Output, Graph::PortType::Audio, 0, {id, 0})
      .withPort(Graph::PortDirection::Input, Graph::PortType::ParameterChange, 0, {id, 0});
  return builder.build();
}

// Copies the host's input into the graph's input buffer, channel by channel
// as far as both have channels; interleaved input is read with its stride.
void supplyInput(const KIVOCoreGraphContext& context, Core::AudioBuffer& target) {
  const audioBuffer* input = context.currentInput;
  // currentInput is set only while KIVOCoreGraphContextProcess renders; a request at any other
  // time gets silence.
  if (input == nullptr) {
    target.clear();
    return;
  }
  // Extra channels on either side are dropped or silenced: stereo input into a mono buffer uses
  // channel 0 only, and mono input into a stereo buffer leaves channel 1 silent.
  const int channels = std::min(static_cast<int>(input->numChannels), target.getNumChannels());
  const int length = target.getNumSamples();
  // Limits the copy to what both sides hold, and never below zero. With 480 host samples and a
  // buffer of 512, n is 480 and the last 32 samples are filled with zeros.
  const int n = std::max(0, std::min(static_cast<int>(input->numSamples), length));
  // The host's samples, and silence in the rest of the buffer, each written
  // once.
  for (int c = 0; c < target.getNumChannels(); ++c) {
    float* into = target.getWritePointer(c, 0);
    int written = 0;
    if (c < channels) {
      if (input->interleaved != 0) {
        // Channel c starts c samples in and advances by the host's full channel count, not the
        // reduced one. With 3 interleaved channels, channel 1 is read from samples 1, 4, 7 and so
        // on.
        const float* from = input->data[0] + c;
        for (int i = 0; i < n; ++i) into[i] = from[static_cast<std::size_t>(i) * input->numChannels];
      } else {
        std::copy_n(input->data[c], n, into);
      }
      written = n;
    }
    // For a channel the host did not supply, written is still 0 and the whole channel is cleared.
    // Without this fill, the promise made in makeGraphContext that every sample is written would
    // not hold.
    std::fill(into + written, into + length, 0.0f);
  }
}

// Final step of every creation path. The slot is written only after everything else has succeeded,
// so a failed creation leaves it as the caller had it.
int32_t makeGraphContext(void** slot, std::shared_ptr<Graph::INode> graph,
                         std::shared_ptr<Processors::IProcessor> processor) {
  auto context = std::make_unique<KIVOCoreGraphContext>();
  try {
    // The graph is passed by copy of the shared pointer, because the record takes its own
    // reference further down.
    context->renderingContext = std::make_shared<Graph::RealtimeRenderingContext>(graph);
  } catch (const std::exception& e) {
    logRefusedGraph(e.what(), nullptr);
    return kGraphNotBuilt;
  }
  // The callback needs the record's address while the unique_ptr still owns it. Releasing the
  // unique_ptr does not move the object, so the captured pointer stays valid until the context is
  // destroyed.
  KIVOCoreGraphContext* raw = context.get();
  // supplyInput writes every sample of the graph's input buffer.
  context->renderingContext->setAudioSourceCallback(
      0,
      [raw](Core::AudioBuffer& target, const Core::ProcessingContext&) {
        supplyInput(*raw, target);
      },
      true);
  context->renderingContext->play();
  context->graph = std::move(graph);
  context->processor = std::move(processor);
  *slot = context.release();
  return 0;
}

// Only a regular file is read (a device, a FIFO or a folder is refused
// before a byte is read, without blocking), and only up to what it may
// hold: a graph text up to File::kMaxTextFileBytes, an effect file up to
// kMaxEffectFileBytes. The line names the path and why.
std::optional<std::string> readGraphFile(const char* path) {
  try {
    return Quillmar::MusicDSP::File::readFileToString(path);
  } catch (const std::exception& e) {
    log_printf(OSTREL_LOG_ERROR, "invalid input path: %s", e.what());
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const char* path) {
  // KIVOCoreGraphContextCreateFromEffectFile and KIVOCoreGraphContextReloadEffectFile pass their
  // path on unchecked, so a null path is caught here and reported as an unreadable file.
  if (path == nullptr) return std::nullopt;
  try {
    return Quillmar::MusicDSP::File::readWholeFile(path, kMaxEffectFileBytes);
  } catch (const std::exception& e) {
    log_printf(OSTREL_LOG_ERROR, "cannot open %s: %s", path, e.what());
    return std::nullopt;
  }
}

std::optional<std::string> readStream(ostrel::FileResourceFinder& finder, const std::string& name) {
  std::unique_ptr<ostrel::IResourceStream> stream = finder.openStream(name);
  if (stream == nullptr) return std::nullopt;
  // Sized from the stream first, then cut to what was really read, so a short read leaves no zero
  // bytes at the end: a stream of 100 bytes that yields 80 gives a text of 80.
  std::string bytes(static_cast<std::size_t>(stream->size()), '\0');
  bytes.resize(static_cast<std::size_t>(stream->read(bytes.data(), bytes.size())));
  return bytes;
}

// Deciphers an effect file, registers its archive once per "res_file" name in
// the shared finder and hands back the graph text it names.
int32_t readEffectFile(const void* data, int32_t length, std::string& graphText) {
  // kFileUnreadable stands for missing bytes, a failed decipherment or an absent archive entry;
  // kGraphNotBuilt for a configuration that does not parse, lacks a field or has another type.
  if (data == nullptr || length <= 0) return kFileUnreadable;
  std::optional<std::vector<std::uint8_t>> plain = cipher().decrypt(
      {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)});
  if (!plain || plain->empty()) return kFileUnreadable;

  // A finder of its own makes config.json and the graph text come from this archive, not from one
  // that an earlier effect file registered in the shared finder.
  ostrel::FileResourceFinder local;
  local.addZipData(plain->data(), plain->size());
  std::optional<std::string> config = readStream(local, "config.json");
  if (!config) return kFileUnreadable;
  std::string type;
  std::string resFile;
  try {
    // The JSON configuration is read with the YAML parser, which takes JSON syntax as well. A
    // missing "type" or "res_file" makes the conversion to text throw, so both are required.
    const YAML::Node node = YAML::Load(*config);
    type = node["type"].as<std::string>();
    resFile = node["res_file"].as<std::string>();
  } catch (const std::exception&) {
    return kGraphNotBuilt;
  }
  if (type != "preset") return kGraphNotBuilt;

  // Runs before the caller builds the graph, so the archive is already registered by then. The key
  // is the name from the configuration, not the path of the effect file.
  ostrel::FileResourceFinder::getInstance().addZipDataUnlessExists(resFile, plain->data(),
                                                                    plain->size());
  log_printf(OSTREL_LOG_INFO, "effect_file_name:%s\n", resFile.c_str());
  std::optional<std::string> graph = readStream(local, resFile);
  if (!graph) return kFileUnreadable;
  // The only place graphText is assigned; on any other status the caller's string is untouched.
  graphText = std::move(*graph);
  return 0;
}

// Once a context is prepared an audio thread may be rendering it, so 1001
// leaves the live processor alone: a scratch processor of the same name
// takes the settings, and the values it ends with for the parameters they
// name go to the live one as parameter changes through the graph's
// parameter-change input 0. They apply at the start of the next rendered
// block, as those of property 1004 do, and glide where the processor
// smooths. Before preparation nothing renders and the settings go to the
// live processor at once.
std::shared_ptr<Processors::IProcessor> settingsTarget(const KIVOCoreGraphContext& context) {
  // makeProcessor may throw, so both callers call this inside their try block. The processor is
  // not null here: KIVOCoreGraphContextSetParameters has checked it.
  return context.prepared ? makeProcessor(context.processor->getName()) : context.processor;
}

// Second half of a settings call: carries the values that the scratch processor ended with over to
// the live one. The names are those the host mentioned in its records or text.
int32_t postNamedParameters(KIVOCoreGraphContext& context, Processors::IProcessor& source,
                            const std::vector<std::string>& names) {
  // Before preparation the target was the live processor itself, so nothing is left to carry over.
  if (!context.prepared) return 0;
  for (const Processors::Parameter& parameter : source.getParameters()) {
    // The scratch processor holds a value for every parameter, also for those the host never
    // named. Posting them all would overwrite live values that the host did not mean to change.
    if (std::find(names.begin(), names.end(), parameter.getName()) == names.end()) continue;
    // The queue takes normalised values, so the value is read in that form from the scratch
    // processor, which has already applied the plain one.
    if (!context.renderingContext->queueParameterChange(0, parameter.getIndex(),
                                                        parameter.getNormalisedValue(), 0.0, 0.0)) {
      log_printf(OSTREL_LOG_ERROR, "parameter settings: the change of '%s' was not posted",
                 parameter.getName().c_str());
      return kParameterRefused;
    }
  }
  return 0;
}

// Takes binary records, turns them into one state text and applies it through setState, so the
// records are accepted or refused together. Any exception on the way, also from building the
// scratch processor, answers kParameterRefused.
int32_t setProcessorParameterRecords(KIVOCoreGraphContext& context, const property& prop) {
  Processors::Parameters list;
  std::vector<std::string> names;
  const auto* bytes = static_cast<const std::uint8_t*>(prop.data);
  // Only whole records count: 400 bytes hold two records of 156, and the remaining 88 are not
  // read. Fewer than 156 bytes give a count of zero.
  const std::size_t count = prop.dataLength / kParameterRecordBytes;
  try {
    for (std::size_t r = 0; r < count; ++r) {
      audioProcessorParameter record;
      // The host's bytes need not be aligned for the record type, so each record is copied into a
      // local one before its fields are read.
      std::memcpy(&record, bytes + r * kParameterRecordBytes, sizeof(record));
      // When the name has no terminator, find stops at the end of the field and the full field
      // width becomes the length. Treating the name as a C string would read on into the fields
      // behind it.
      const std::size_t nameLength = static_cast<std::size_t>(
          std::find(record.name, record.name + kParameterNameBytes, '\0') - record.name);
      names.emplace_back(record.name, nameLength);
      Processors::appendFloatParameter(
          list, names.back(), record.minimum, record.maximum, record.value,
          static_cast<Processors::Parameter::ScalingMode>(record.mode), record.power);
    }
    const std::string state = Processors::writeProcessorState(list);
    const std::shared_ptr<Processors::IProcessor> target = settingsTarget(context);
    // A refusal ends the call before anything is posted, so a prepared context keeps its live
    // values.
    if (!target->setState(std::vector<std::uint8_t>(state.begin(), state.end()))) {
      return kParameterRefused;
    }
    return postNamedParameters(context, *target, names);
  } catch (const std::exception&) {
    return kParameterRefused;
  }
}

// Takes settings as text with a "parameters" object, rewrites that object in a uniform quoted form
// and applies it to the target. Parse errors and refused values alike answer kParameterRefused.
int32_t setProcessorSettingsText(KIVOCoreGraphContext& context, const property& prop) {
  try {
    // The text may end at a terminator or at dataLength, whichever comes first. With a dataLength
    // of 10 and a terminator after 3 characters, 3 are read; with no terminator, all 10.
    const std::string text(static_cast<const char*>(prop.data),
                           strnlen(static_cast<const char*>(prop.data), prop.dataLength));
    const YAML::Node settings = YAML::Load(text);
    const YAML::Node parameters = settings["parameters"];
    // An absent field and one written as null are told apart by two checks, since a null node
    // still counts as defined. Both exceptions end in the same status below.
    if (!parameters.IsDefined()) throw YAML::InvalidNode("parameters");
    if (parameters.IsNull()) {
      throw std::invalid_argument(
          "Invalid processor build settings: 'parameters' field expected to be an object.");
    }
    std::vector<std::string> names;
    // Only a map has keys to collect. Any other kind leaves names empty, so postNamedParameters
    // would post nothing for it.
    if (parameters.IsMap()) {
      for (const auto& entry : parameters) names.push_back(entry.first.as<std::string>());
    }
    // Flow style with every scalar quoted reads as a JSON object of texts.
    YAML::Emitter out;
    // For example, parameters written as {gain: 3} come out as {"gain": "3"}, so numbers also
    // reach applyParameterSettings as quoted texts.
    out.SetMapFormat(YAML::Flow);
    out.SetSeqFormat(YAML::Flow);
    out.SetStringFormat(YAML::DoubleQuoted);
    out << parameters;
    // The settings run through the target at a rate and block length of
    // their own, which is why a prepared context's live processor is never
    // the target.
    const std::shared_ptr<Processors::IProcessor> target = settingsTarget(context);
    Processors::applyParameterSettings(*target, out.c_str());
    // Posts only after applyParameterSettings has returned; if it throws, the queue of a prepared
    // context is left alone.
    return postNamedParameters(context, *target, names);
  } catch (const std::exception&) {
    return kParameterRefused;
  }
}

}  // namespace

// The creation paths for files, effect files and effect buffers all end here, so the slot and path
// table are checked in one place for them.
int32_t KIVOCoreGraphContextCreateFromJsonText(void** slot, const char* text, int32_t pathCount,
                                               const char** resourcePaths) {
  if (slot == nullptr || text == nullptr || pathCount < 0) return kInvalid;
  std::optional<std::vector<std::string>> paths = readPaths(pathCount, resourcePaths);
  if (!paths) return kInvalid;
  std::shared_ptr<Graph::INode> graph = buildGraphFromJsonText(text, std::move(*paths));
  if (graph == nullptr) return kGraphNotBuilt;
  // No processor is recorded for a graph built from text, which makes
  // KIVOCoreGraphContextSetParameters refuse such a context.
  return makeGraphContext(slot, std::move(graph), nullptr);
}

int32_t KIVOCoreGraphContextCreateFromJsonFile(void** slot, const char* path, int32_t pathCount,
                                               const char** resourcePaths) {
  // Repeats the checks of the text version so that a call with bad arguments is refused before the
  // file is opened.
  if (slot == nullptr || path == nullptr || pathCount < 0) return kInvalid;
  const std::optional<std::string> text = readGraphFile(path);
  if (!text) return kFileUnreadable;
  return KIVOCoreGraphContextCreateFromJsonText(slot, text->c_str(), pathCount, resourcePaths);
}

int32_t KIVOCoreGraphContextCreateFromProcessorName(void** slot, const char* name) {
  if (slot == nullptr || name == nullptr) return kInvalid;
  std::shared_ptr<Processors::IProcessor> processor = buildProcessorByName(name);
  if (processor == nullptr) return kProcessorNotBuilt;
  std::shared_ptr<Graph::INode> graph;
  // Wrapping can fail after the processor was built, for instance when the builder throws. The
  // host sees the same status for both failures.
  try {
    graph = wrapProcessorInGraph(processor);
  } catch (const std::exception&) {
    log_printf(OSTREL_LOG_ERROR, "[KIVO]: create processor failed, name %s\n", name);
    return kProcessorNotBuilt;
  }
  // The graph's node and the record share one processor object, which is how settings made before
  // preparation take effect in the graph.
  return makeGraphContext(slot, std::move(graph), std::move(processor));
}

int32_t KIVOCoreGraphContextCreateFromEffectFile(void** slot, const char* path) {
  std::optional<std::vector<std::uint8_t>> bytes = readWholeFile(path);
  if (!bytes) return kFileUnreadable;
  // The buffer version takes an int32_t length. kMaxEffectFileBytes is 268435456 and already well
  // below INT32_MAX, so this check keeps the cast valid if that limit is ever raised.
  if (bytes->size() > static_cast<std::size_t>(INT32_MAX)) return kFileUnreadable;
  return KIVOCoreGraphContextCreateFromEffectBuffer(slot, bytes->data(),
                                                    static_cast<int32_t>(bytes->size()));
}

int32_t KIVOCoreGraphContextCreateFromEffectBuffer(void** slot, const void* data, int32_t length) {
  if (slot == nullptr) return kInvalid;
  std::string graphText;
  const int32_t status = readEffectFile(data, length, graphText);
  if (status != 0) return status;
  // No resource paths are passed, since readEffectFile has registered the file's own archive.
  return KIVOCoreGraphContextCreateFromJsonText(slot, graphText.c_str(), 0, nullptr);
}

int32_t KIVOCoreGraphContextPrepare(KIVOCoreGraphContext* context, double sampleRate,
                                    int32_t maxBlockSize) {
  if (context == nullptr) return kNoContext;
  // Written as a negated comparison so that NaN is refused too: every comparison with NaN is
  // false, and a test for sampleRate <= 0.0 would let it through.
  if (!(sampleRate > 0.0) || maxBlockSize <= 0) return kInvalid;
  // Refused before the graph sizes a single buffer from them.
  if (!isTakenSampleRate(sampleRate, "graph sample rate") ||
      !isTakenBlockSize(maxBlockSize, "graph maximum block size")) {
    return kInvalid;
  }
  try {
    context->renderingContext->prepare(sampleRate, maxBlockSize);
  } catch (const std::exception&) {
    // A graph refused part way is put back as it was before this call.
    if (context->prepared) {
      // If a context prepared at 48000 Hz and 512 samples fails to change to 96000 Hz and 1024, it
      // is prepared again with the old pair. The call still answers kInvalid, but the context can
      // go on rendering as before.
      try {
        context->renderingContext->prepare(context->sampleRate, context->maxBlockSize);
      } catch (const std::exception&) {
        // When the old setup cannot be restored either, the context counts as unprepared, and
        // process answers kNotPrepared until a later prepare succeeds.
        context->prepared = false;
      }
    }
    return kInvalid;
  }
  // Stored only after success: these are the values a later failure returns to, so they must
  // describe a setup that worked.
  context->sampleRate = sampleRate;
  context->maxBlockSize = maxBlockSize;
  context->prepared = true;
  return 0;
}

int32_t KIVOCoreGraphContextProcess(KIVOCoreGraphContext* context, audioBlock* input,
                                    audioBlock* output) {
  if (context == nullptr) return kNoContext;
  // Checked before the blocks, because the length check below compares with maxBlockSize, which is
  // 0 until the first prepare.
  if (!context->prepared) {
    log_printf(OSTREL_LOG_ERROR, "need prepare before process...");
    return kNotPrepared;
  }
  // The block is checked first because its data pointer is only read as an audio buffer once the
  // block carries that type.
  const auto* in = isValidBlock(input, KIVOCoreDataType_AudioBuffer)
                       ? static_cast<const audioBuffer*>(input->data)
                       : nullptr;
  if (!isValidBuffer(in) || !hasChannelData(*in, in->numChannels)) {
    log_printf(OSTREL_LOG_ERROR, "invalid input block");
    return kInvalid;
  }
  auto* out = isValidBlock(output, KIVOCoreDataType_AudioBuffer)
                  ? static_cast<audioBuffer*>(output->data)
                  : nullptr;
  if (!isValidBuffer(out) || !hasChannelData(*out, out->numChannels)) {
    log_printf(OSTREL_LOG_ERROR, "invalid output block");
    return kInvalid;
  }
  // Refused, as on every handle, before a sample is read.
  if (in->numChannels > KIVOCORE_MAX_CHANNELS || out->numChannels > KIVOCORE_MAX_CHANNELS) {
    log_printf(OSTREL_LOG_ERROR, "block of %u channels in, %u out: at most %d are taken",
               in->numChannels, out->numChannels, KIVOCORE_MAX_CHANNELS);
    return kInvalid;
  }
  // The output may be longer than the input, never shorter; only as many samples as the input
  // holds are rendered.
  if (out->numSamples < in->numSamples) {
    log_printf(OSTREL_LOG_ERROR, "no enough space to hold output\n");
    return kInvalid;
  }
  // The graph was prepared for at most maxBlockSize samples. After a prepare with 512, a block of
  // 480 is taken and one of 513 is refused.
  if (in->numSamples > static_cast<uint32_t>(context->maxBlockSize)) {
    log_printf(OSTREL_LOG_ERROR, "block of %u samples is longer than the prepared %d",
               in->numSamples, context->maxBlockSize);
    return kInvalid;
  }
  // Fits an int because it is at most maxBlockSize. The channel view built next offers no more
  // channels than the input has, but steps by the output's real width: 2 channels in and 4
  // interleaved out give 2 channels with a step of 4.
  const int n = static_cast<int>(in->numSamples);
  // The graph writes straight into the host's buffers; it reads all of the
  // input before it writes, so in-place processing is safe.
  const Graph::OutputChannels into{out->data, static_cast<int>(std::min(out->numChannels, in->numChannels)),
                                   out->interleaved != 0,
                                   out->interleaved != 0 ? static_cast<std::size_t>(out->numChannels) : 1};
  // Hands the block to the input callback for the length of this render. Both ways out clear it
  // again, so no later callback reads a host buffer that may be gone.
  context->currentInput = in;
  try {
    context->renderingContext->render(n, into);
    context->currentInput = nullptr;
  } catch (const std::exception& e) {
    context->currentInput = nullptr;
    log_printf(OSTREL_LOG_ERROR, "graph rendering failed: %s", e.what());
    return kInvalid;
  }
  return 0;
}

int32_t KIVOCoreGraphContextSetParameters(KIVOCoreGraphContext* context, property* prop) {
  // Here a null context answers kInvalid, while process and the parameter queue functions answer
  // kNoContext; hosts can see the difference.
  if (context == nullptr || prop == nullptr || prop->data == nullptr) return kInvalid;
  if (prop->type != KIVOCoreDataType_ProcessorParameters && prop->type != KIVOCoreDataType_Text) {
    return kInvalid;
  }
  if (context->processor == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "parameter settings need a context built from a processor name");
    return kParameterRefused;
  }
  return prop->type == KIVOCoreDataType_ProcessorParameters
             ? setProcessorParameterRecords(*context, *prop)
             : setProcessorSettingsText(*context, *prop);
}

int32_t KIVOCoreGraphContextSetGraphFromJsonFile(KIVOCoreGraphContext* context, const char* path,
                                                 int32_t pathCount, const char** resourcePaths) {
  if (context == nullptr || path == nullptr || pathCount < 0) return kInvalid;
  const std::optional<std::string> text = readGraphFile(path);
  if (!text) return kFileUnreadable;
  return KIVOCoreGraphContextSetGraphFromJsonText(context, text->c_str(), pathCount, resourcePaths);
}

// Swaps the graph inside the existing rendering context, so the input callback installed at
// creation stays in use. The reload functions and the encrypted-text function end here too.
int32_t KIVOCoreGraphContextSetGraphFromJsonText(KIVOCoreGraphContext* context, const char* text,
                                                 int32_t pathCount, const char** resourcePaths) {
  if (context == nullptr || text == nullptr || pathCount < 0) return kInvalid;
  std::optional<std::vector<std::string>> paths = readPaths(pathCount, resourcePaths);
  if (!paths) return kInvalid;
  std::shared_ptr<Graph::INode> graph = buildGraphFromJsonText(text, std::move(*paths));
  if (graph == nullptr) return kGraphNotBuilt;
  try {
    // Comes before the record's own pointer is changed: if the rendering context refuses the
    // graph, context->graph still names the previous one.
    context->renderingContext->setGraph(graph);
  } catch (const std::exception& e) {
    logRefusedGraph(e.what(), text);
    return kGraphNotBuilt;
  }
  context->graph = std::move(graph);
  return 0;
}

// Expects a value that is already normalised; KIVOCoreGraphContextQueuePlainParameterChange
// converts first and then calls this. A change the rendering context does not take answers
// kParameterRefused.
int32_t KIVOCoreGraphContextQueueParameterChange(KIVOCoreGraphContext* context,
                                                 const parameterEvent* event) {
  if (context == nullptr) return kNoContext;
  if (event == nullptr) return kInvalid;
  log_printf(OSTREL_LOG_DEBUG, "parameter change: %d %d %f", event->port, event->parameterIndex,
             static_cast<double>(event->value));
  return context->renderingContext->queueParameterChange(event->port, event->parameterIndex,
                                                         event->value, 0.0, 0.0)
             ? 0
             : kParameterRefused;
}

int32_t KIVOCoreGraphContextQueuePlainParameterChange(KIVOCoreGraphContext* context,
                                                      const parameterEvent* event) {
  if (context == nullptr) return kNoContext;
  if (event == nullptr) return kInvalid;
  // The event is const, so the conversion works on a copy. Only value is replaced; port and
  // parameterIndex go through as the host gave them.
  parameterEvent normalised = *event;
  try {
    if (event->processorName == nullptr) throw std::invalid_argument("no processor name");
    // Built only to look up the parameter's range and scaling, then discarded. The context's graph
    // is not consulted, so the host must name the processor that the port really leads to.
    std::shared_ptr<Processors::IProcessor> processor = makeProcessor(event->processorName);
    if (processor == nullptr) throw std::invalid_argument("no processor");
    const Processors::Parameter& parameter =
        Processors::getParameterByIndex(processor->getParameters(), event->parameterIndex);
    normalised.value = parameter.plainToNormalised(event->plainValue);
  } catch (const std::exception&) {
    log_printf(OSTREL_LOG_ERROR, "parameter change failed: %s %d %d %f",
               event->processorName != nullptr ? event->processorName : "(null)", event->port,
               event->parameterIndex, static_cast<double>(event->plainValue));
    return kParameterRefused;
  }
  return KIVOCoreGraphContextQueueParameterChange(context, &normalised);
}

// The sealed bytes are the graph text itself, not an archive as in an effect file, so no
// config.json is looked up and nothing is registered in the shared finder.
int32_t KIVOCoreGraphContextSetGraphFromEncryptedText(KIVOCoreGraphContext* context,
                                                      const void* data, uint32_t length) {
  if (context == nullptr || data == nullptr) return kInvalid;
  std::optional<std::vector<std::uint8_t>> plain =
      cipher().decrypt({static_cast<const std::uint8_t*>(data), length});
  if (!plain || plain->empty()) return kFileUnreadable;
  // The deciphered bytes carry no terminator; the string adds the one that the text function
  // needs.
  const std::string text(plain->begin(), plain->end());
  return KIVOCoreGraphContextSetGraphFromJsonText(context, text.c_str(), 0, nullptr);
}

int32_t KIVOCoreGraphContextReloadEffectFile(KIVOCoreGraphContext* context, const char* path) {
  // Checked before the file is read, so a null context costs no reading or deciphering.
  if (context == nullptr) return kInvalid;
  std::optional<std::vector<std::uint8_t>> bytes = readWholeFile(path);
  if (!bytes) return kFileUnreadable;
  if (bytes->size() > static_cast<std::size_t>(INT32_MAX)) return kFileUnreadable;
  return KIVOCoreGraphContextReloadEffectBuffer(context, bytes->data(),
                                                static_cast<int32_t>(bytes->size()));
}

int32_t KIVOCoreGraphContextReloadEffectBuffer(KIVOCoreGraphContext* context, const void* data,
                                               int32_t length) {
  if (context == nullptr) return kInvalid;
  std::string graphText;
  const int32_t status = readEffectFile(data, length, graphText);
  // A file that cannot be read or deciphered returns here, before the context is touched, and the
  // current graph stays in place.
  if (status != 0) return status;
  return KIVOCoreGraphContextSetGraphFromJsonText(context, graphText.c_str(), 0, nullptr);
}

int32_t KIVOCoreGraphContextGetEncryptedState(KIVOCoreGraphContext* context, void** outData,
                                              uint32_t* outSize) {
  // Cleared before the other checks, so a refused call leaves a null pointer and not an old one
  // that the host might release. The size is written only on success.
  if (outData != nullptr) *outData = nullptr;
  if (context == nullptr || outData == nullptr || outSize == nullptr) return kInvalid;
  std::vector<std::uint8_t> unit;
  try {
    unit = cipher().encrypt(context->graph->getState());
  } catch (const std::exception&) {
    return kGraphNotBuilt;
  }
  // An empty result counts as failure, so a successful call never hands out a buffer of zero
  // bytes.
  if (unit.empty()) return kGraphNotBuilt;
  // The vector ends with this function, so the bytes move to a host array, which the host owns
  // from then on.
  auto* buffer = newHostArray<std::uint8_t>(unit.size());
  std::memcpy(buffer, unit.data(), unit.size());
  *outData = buffer;
  *outSize = static_cast<uint32_t>(unit.size());
  return 0;
}

int32_t KIVOCoreGraphContextDestroy(KIVOCoreGraphContext* context) {
  // Deleting null does nothing in C++, so a null context also answers 0.
  delete context;
  return 0;
}

}  // namespace capi
}  // namespace kivocore
