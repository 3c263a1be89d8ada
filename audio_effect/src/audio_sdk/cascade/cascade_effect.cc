/*
 * Runs audio through a chain of child effects or, in music DSP mode, through a single graph held
 * by holder_. Presets, plain text and chunks are turned into commands, and
 * setParameterFromParametersArray replaces the current content with what they describe;
 * getParameterAsChunk writes the state back out in a form that setParameterFromChunk reads.
 * children_ and bypassed_ are parallel lists that must change together, and latencySum_ follows
 * the children that are not bypassed. mutex_ keeps chain processing and loadPreset from
 * overlapping.
 */
#include "audio_effect/src/audio_sdk/cascade/cascade_effect.h"

#include <algorithm>
#include <cstring>

#include "audio_effect/src/audio_sdk/effect_case/ae_yaml_parse.h"
#include "audio_effect/src/audio_sdk/effect_case/yaml_serializer.h"
#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "audio_effect/src/audio_sdk/model_file_registry/model_file_registry.h"
#include "audio_effect/src/audio_sdk/parameter_chunk/parameter_chunk_codec.h"
#include "audio_effect/src/audio_sdk/yaml_command/yaml_parse_4_cmd.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

namespace {

// A bus without a buffer counts as 0 samples, which also pulls the capacity in processChain down
// to 0.
int32_t sampleCount(const Bus& bus) {
  return bus.audio_buffer ? bus.audio_buffer->getNumSamples() : 0;
}

// The comparison is exact and case-sensitive, so other children are left out when only the
// reference bus arrives.
bool runsOnReferenceAlone(Effect& effect) {
  const char* name = effect.getName();
  return std::strcmp(name, "preprocess") == 0 || std::strcmp(name, "aec") == 0 ||
         std::strcmp(name, "aec_mic_selection") == 0;
}

void logChildError(int32_t result, Effect& child) {
  log_printf(OSTREL_LOG_ERROR, "Error (%d) Occurred at: %s", result, child.getName());
}

}  // namespace

CascadeEffect::CascadeEffect() : holder_(std::make_shared<Impl>()) {}

CascadeEffect::CascadeEffect(int32_t sample_rate, int32_t channels)
    : holder_(std::make_shared<Impl>()), channels_(channels), sampleRate_(sample_rate) {
  log_printf(OSTREL_LOG_INFO, "CascadeEffect channel=%d, sample_rate=%d", channels, sample_rate);
}

CascadeEffect::~CascadeEffect() {
  std::lock_guard<std::mutex> lock(mutex_);
  clear();
}

// A null effect is ignored, and a new child starts out not bypassed. The latency is read before
// the move, which leaves effect empty.
void CascadeEffect::addEffect(std::shared_ptr<Effect> effect) {
  if (!effect) return;
  latencySum_ += static_cast<int32_t>(effect->getLatency());
  children_.push_back(std::move(effect));
  bypassed_.push_back(false);
}

void CascadeEffect::removeEffect(int32_t index) {
  if (!inRange(index)) return;
  // setBypass has already taken out the latency of a bypassed child. With latencies 100 and 50 and
  // the second bypassed, the sum is 100 and must stay 100 when that child is removed.
  if (!bypassed_[index]) latencySum_ -= static_cast<int32_t>(children_[index]->getLatency());
  children_.erase(children_.begin() + index);
  bypassed_.erase(bypassed_.begin() + index);
}

void CascadeEffect::setBypass(int32_t index, bool bypass) {
  // Leaving early when nothing changes matters for the sum: bypassing the same child twice would
  // otherwise subtract its latency twice.
  if (!inRange(index) || bypassed_[index] == bypass) return;
  bypassed_[index] = bypass;
  const int32_t latency = static_cast<int32_t>(children_[index]->getLatency());
  latencySum_ += bypass ? -latency : latency;
}

bool CascadeEffect::isBypassed(int32_t index) const { return inRange(index) && bypassed_[index]; }

std::shared_ptr<Effect> CascadeEffect::getEffect(int32_t index) const {
  return inRange(index) ? children_[index] : nullptr;
}

// Takes no lock itself, because the destructor and loadPreset call it while holding mutex_, which
// is not recursive. The graph object stays in holder_ for effect() to reuse; only the loaded mark
// is dropped.
void CascadeEffect::clear() {
  children_.clear();
  bypassed_.clear();
  latencySum_ = 0;
  holder_->loaded = false;
}

void CascadeEffect::reset() {
  // Bypassed children are reset too, so one that is switched on later does not resume with old
  // state.
  for (const auto& child : children_) child->reset();
}

int32_t CascadeEffect::process(std::vector<Bus>& buses) {
  if (buses.empty()) return 0;
  const int32_t count = sampleCount(buses[0]);
  if (holder_->inMusicDspMode()) {
    // The graph is prepared again only when a block exceeds the largest size so far. After 512, a
    // block of 480 runs directly and one of 1024 prepares first.
    if (holder_->preparedBlockSize < count) {
      holder_->musicDspEffect->prepareGraph(static_cast<double>(sampleRate_),
                                            static_cast<uint32_t>(count));
      holder_->preparedBlockSize = count;
      log_printf(OSTREL_LOG_DEBUG, "[CascadeEffect]: prepared with %d and %d", sampleRate_, count);
    }
    return holder_->musicDspEffect->process(buses);
  }
  // A lone bus named "reference" carries no main signal, so only the children that can work on it
  // are run.
  if (buses.size() == 1 && buses[0].name == "reference") return processReferenceOnly(buses, count);
  return processChain(buses, count);
}

// Answers the result of the last child that ran, or 0 when none did. The buffers are not resized
// and no clipping is applied on this path.
int32_t CascadeEffect::processReferenceOnly(std::vector<Bus>& buses, int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  int32_t result = 0;
  for (size_t i = 0; i < children_.size(); ++i) {
    Effect& child = *children_[i];
    if (bypassed_[i] || !runsOnReferenceAlone(child)) continue;
    result = child.process(buses);
    if (result < 0) {
      logChildError(result, child);
      // A failing child is logged and then counted as having handled the whole block, so its
      // negative code does not reach the caller.
      result = count;
    }
  }
  return result;
}

// Passes the buses through the children in order and answers the sample count after the last one.
// With no active child the incoming count is returned as it is.
int32_t CascadeEffect::processChain(std::vector<Bus>& buses, int32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No child may claim more samples than the shortest bus's memory holds.
  int32_t capacity = count;
  for (const Bus& bus : buses) capacity = std::min(capacity, sampleCount(bus));
  int32_t current = count;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (bypassed_[i]) continue;
    Effect& child = *children_[i];
    int32_t result = child.process(buses);
    if (result < 0) {
      logChildError(result, child);
      // A failed child is treated as if it had left the length alone, and the chain goes on with
      // the next one.
      result = current;
    }
    // With buses of 480 and 256 samples the capacity is 256, so a child answering 480 is cut to
    // 256.
    result = std::min(result, capacity);
    // All buses get the new length before the next child runs, so that it sees matching buffers. A
    // later child may raise the count again, but not above the capacity.
    if (result != current) {
      for (Bus& bus : buses) {
        if (bus.audio_buffer) bus.audio_buffer->setNumSamples(result);
      }
      current = result;
    }
  }
  // Only the first bus is limited to [-1, 1], and only over the samples that remain valid: 1.3
  // becomes 1.0. The other buses keep their values.
  if (buses[0].audio_buffer) {
    AudioBuffer& main = *buses[0].audio_buffer;
    for (int32_t c = 0; c < main.getNumChannels(); ++c) {
      AudioBuffer::ChannelView channel = main.getChannel(c);
      for (int32_t s = 0; s < current; ++s) channel[s] = std::clamp(channel[s], -1.0f, 1.0f);
    }
  }
  return current;
}

// True as soon as one active child reports it; bypassed children have no say.
bool CascadeEffect::getFlag() {
  for (size_t i = 0; i < children_.size(); ++i) {
    if (!bypassed_[i] && children_[i]->getFlag()) return true;
  }
  return false;
}

void CascadeEffect::setFlag(bool value) {
  // The cascade stores the value for itself as well. A bypassed child is skipped and keeps its
  // earlier flag when it is switched back on.
  Effect::setFlag(value);
  for (size_t i = 0; i < children_.size(); ++i) {
    if (!bypassed_[i]) children_[i]->setFlag(value);
  }
}

bool CascadeEffect::seek(int64_t position, int32_t mode) {
  if (holder_->musicDspEffect) return holder_->musicDspEffect->seek(position, mode);
  bool any = false;
  // The call stands to the left of || on purpose: with the operands swapped, the first child to
  // answer true would keep the later ones from seeking.
  for (const auto& child : children_) any = child->seek(position, mode) || any;
  return any;
}

bool CascadeEffect::seekSeconds(double position, int32_t mode) {
  if (holder_->musicDspEffect) return holder_->musicDspEffect->seekSeconds(position, mode);
  bool any = false;
  for (const auto& child : children_) any = child->seekSeconds(position, mode) || any;
  return any;
}

void CascadeEffect::updatePosition(int64_t position) {
  if (holder_->musicDspEffect) {
    holder_->musicDspEffect->updatePosition(position);
    return;
  }
  for (const auto& child : children_) child->updatePosition(position);
}

// Loading and saving.

namespace {

// The folder part of a path with its '/', or "" for a bare file name.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A missing key reads as an empty string and, unlike operator[], adds no entry to the map.
std::string valueOr(const std::map<std::string, std::string>& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

VURIEffectForQJ& CascadeEffect::Impl::effect() {
  // Made on first use and then reused by later loads, until a failed load discards it.
  if (!musicDspEffect) musicDspEffect = std::make_shared<VURIEffectForQJ>();
  return *musicDspEffect;
}

int32_t CascadeEffect::Impl::loadFromFile(const std::string& path,
                                          const std::vector<std::string>& folders,
                                          int32_t sample_rate) {
  log_printf(OSTREL_LOG_INFO, "loadFromFile: %s, %d", path.c_str(), sample_rate);
  // Starts as a failure so that a load that throws still goes through finishLoad and its cleanup.
  int32_t status = -1;
  try {
    status = effect().loadGraphFromJsonFile(path, folders);
  } catch (const std::exception& e) {
    // A preset file that cannot be read fails this load like any other.
    log_printf(OSTREL_LOG_ERROR, "loadFromFile failed: %s", e.what());
  }
  return finishLoad(status, sample_rate);
}

int32_t CascadeEffect::Impl::loadFromJsonText(const std::string& json,
                                              const std::vector<std::string>& folders,
                                              int32_t sample_rate) {
  return finishLoad(effect().loadGraphFromJsonText(json, folders), sample_rate);
}

int32_t CascadeEffect::Impl::loadResourcePack(const std::string& path, int32_t sample_rate) {
  return finishLoad(effect().loadGraphFromResourcePack(path), sample_rate);
}

int32_t CascadeEffect::Impl::loadDdspModel(const std::string& root, const std::string& model,
                                           int32_t sample_rate) {
  // The registry must already know the model's file, which is why the ddsp command registers its
  // inputs before calling this.
  const std::string file = ModelFileRegistry::instance().findFile(model, 1);
  log_printf(OSTREL_LOG_INFO, "loading ddsp model %s", file.c_str());
  // Plain concatenation: the root has to bring its own trailing '/' unless the file name starts
  // with one.
  return loadResourcePack(root + file, sample_rate);
}

// Common end of each graph load. A negative status drops the graph object and is handed back.
int32_t CascadeEffect::Impl::finishLoad(int32_t status, int32_t sample_rate) {
  if (status < 0) {
    musicDspEffect.reset();
    return status;
  }
  // Prepares with the block size reached by earlier process calls, so a reload at the same size
  // needs no further preparation during processing.
  musicDspEffect->prepareGraph(static_cast<double>(sample_rate),
                               static_cast<uint32_t>(preparedBlockSize));
  loaded = true;
  return status;
}

// Replaces the whole content, since everything is cleared first. A graph that fails to load is
// logged and the remaining commands still run, whereas one child that cannot be created empties
// the cascade and ends the loop, so no partial chain of children is left.
void CascadeEffect::setParameterFromParametersArray(const std::vector<CmdParameters>& commands) {
  clear();
  for (const CmdParameters& command : commands) {
    if (command.effect == "music_dsp_effect") {
      holder_->effectType = command.effect;
      // Without a "vuri_preset" entry this is just the resource root.
      const std::string path = resRoot_ + valueOr(command.chunk, "vuri_preset");
      log_printf(OSTREL_LOG_INFO, "json_file_path:%s", path.c_str());
      if (holder_->loadFromFile(path, {resRoot_}, sampleRate_) < 0) {
        log_printf(OSTREL_LOG_ERROR, "[CascadeEffect]: load vuri preset failed");
      }
      continue;
    }
    if (command.effect == "ddsp") {
      holder_->effectType = command.effect;
      for (const std::string& file : command.input)
        ModelFileRegistry::instance().registerFile(file);
      holder_->modelName = valueOr(command.chunk, "model_name");
      if (holder_->loadDdspModel(resRoot_, holder_->modelName, sampleRate_) < 0) {
        log_printf(OSTREL_LOG_ERROR, "[CascadeEffect]: load ddsp model failed");
      }
      continue;
    }
    std::shared_ptr<Effect> child =
        EffectFactory::instance().create(command.effect, sampleRate_, channels_);
    if (!child) {
      log_printf(OSTREL_LOG_ERROR, "Creating Effect Failed in Cascade: %s, %d, %d",
                 command.effect.c_str(), sampleRate_, channels_);
      clear();
      return;
    }
    // The root and the shared context are set before the parameters, so they are in place when a
    // parameter is applied. Single parameters come first, then the grouped ones.
    child->setResRoot(resRoot_);
    child->setSharedContext(getSharedContext());
    for (const auto& [name, value] : command.parameters) child->setParameter(name, value);
    for (const auto& entry : command.mapParameters) child->setParameters(entry.second);
    addEffect(std::move(child));
  }
}

// Holds mutex_ for the whole load, so chain processing waits until the new chain is complete. The
// result is 0 when path itself is a case file, 3, 2 or 1 for the preset file found inside it, and
// -1 when none can be read.
int32_t CascadeEffect::loadPreset(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  const struct {
    std::string file;
    int32_t code;
  } kTries[] = {{path, 0},
                {path + "/preset3.yaml", 3},
                {path + "/preset2.yaml", 2},
                {path + "/preset.yaml", 1}};
  AEYAMLParse reader;
  int32_t found = -1;
  // The first file that loads wins: a folder with both preset2.yaml and preset.yaml gives 2.
  for (const auto& attempt : kTries) {
    if (reader.loadFile(attempt.file)) {
      found = attempt.code;
      break;
    }
  }
  std::string root;
  if (found < 0) {
    log_printf(OSTREL_LOG_ERROR, "Cascade Loading yaml failed, input: %s", path.c_str());
    dump_file_head(path.c_str(), 32, 1);
    dump_file_head((path + "/preset2.yaml").c_str(), 32, 1);
    dump_file_head((path + "/preset.yaml").c_str(), 32, 1);
  } else {
    // "/a/fx.yaml" gives the root "/a/", and the folder "/a" becomes "/a/" below. The slash is
    // needed because resource names are simply appended to the root.
    root = found == 0 ? folderOf(path) : path;
    // A case file named without any folder keeps an empty root rather than "/".
    if (!root.empty() && root.back() != '/') root += '/';
    log_printf(OSTREL_LOG_INFO, "Cascade Loading yaml successfully, path(%d): %s", found,
               path.c_str());
    log_printf(OSTREL_LOG_INFO, "Cascade Loading yaml successfully, root: %s", root.c_str());
  }
  // After a failed load this sets an empty root, so the previous one does not linger.
  setResRoot(root);

  YAMLParse4Cmd commands;
  // Only the first case of the file is used. When there is none, the commands keep their default
  // state and the call below still clears the previous chain.
  if (found >= 0 && !reader.getCases().empty()) {
    const std::string& text = reader.getCases()[0].effectText;
    log_printf(OSTREL_LOG_INFO, "Parsing preset content:%s", text.c_str());
    try {
      commands.loadFromString(text);
    } catch (const std::exception&) {
      log_printf(OSTREL_LOG_ERROR, "Error Parsing Preset");
      dump_bytes(text.data(), static_cast<int>(text.size()), 80, 1);
      // A fresh object discards whatever was read before the error.
      commands = YAMLParse4Cmd();
    }
  }
  try {
    setParameterFromParametersArray(commands.getCmdParameters());
  } catch (const std::exception& error) {
    log_printf(OSTREL_LOG_ERROR, "setParameterFromParametersArray exception with %s", error.what());
  } catch (...) {
    log_printf(OSTREL_LOG_ERROR, "setParameterFromParametersArray unknown exception");
  }
  // Tells which file was read, not whether its effects could be built; those failures are only
  // logged.
  return found;
}

void CascadeEffect::loadPresetFromText(const std::string& text) {
  YAMLParse4Cmd commands;
  // Parsing comes before anything is cleared, so a text that makes it throw leaves the current
  // chain as it was and the exception goes to the caller.
  commands.loadFromString(text);
  setParameterFromParametersArray(commands.getCmdParameters());
}

void CascadeEffect::setParameterFromChunk(const char* bytes, int32_t length) {
  if (!bytes) return;
  // Cleared before the text is examined, so an unreadable chunk leaves an empty cascade. A null
  // pointer returns earlier and changes nothing.
  clear();
  // A negative length is taken as 0, as it would otherwise become a huge size_t.
  const std::string text(bytes, static_cast<size_t>(std::max<int32_t>(length, 0)));
  // All three names must occur for the text to be decoded as a graph chunk; anything else is
  // parsed as a YAML case.
  const bool musicDsp = text.find("resource_root_dir") != std::string::npos &&
                        text.find("vuri_name") != std::string::npos &&
                        text.find("vuri_json") != std::string::npos;
  if (musicDsp) {
    const ParameterChunk chunk = ParameterChunkCodec::decode(text);
    // Has to precede the loads below, which resolve their files against resRoot_.
    setResRoot(chunk.resource_root_dir);
    holder_->effectType = chunk.vuri_name;
    holder_->modelName = chunk.model_name;
    if (chunk.vuri_name == "music_dsp_effect") {
      if (holder_->loadFromJsonText(chunk.vuri_json, {resRoot_}, sampleRate_) >= 0) {
        log_printf(OSTREL_LOG_INFO, "load vuri from chunk");
      }
    } else if (chunk.vuri_name == "ddsp") {
      if (holder_->loadDdspModel(resRoot_, holder_->modelName, sampleRate_) >= 0) {
        log_printf(OSTREL_LOG_INFO, "load ddsp from chunk");
      }
    }
    return;
  }
  AEYAMLParse reader;
  if (!reader.parse(text) || reader.getCases().empty()) return;
  const YamlCaseInfo& first = reader.getCases()[0];
  // Restores the root that getParameterAsChunk stored as metadata, before the children are created
  // and given it.
  setResRoot(valueOr(first.metadata, "res_root"));
  YAMLParse4Cmd commands;
  commands.loadFromString(first.effectText);
  setParameterFromParametersArray(commands.getCmdParameters());
}

// Answers a pointer into chunk_, which the cascade owns; the next call replaces the buffer and
// invalidates the earlier pointer. length may be null.
const char* CascadeEffect::getParameterAsChunk(int32_t* length) {
  std::string text;
  if (holder_->inMusicDspMode()) {
    log_printf(OSTREL_LOG_ERROR, "getParameterAsChunk: resRoot_:%s", resRoot_.c_str());
    ParameterChunk chunk;
    chunk.resource_root_dir = resRoot_;
    chunk.vuri_name = holder_->effectType;
    chunk.vuri_json = holder_->musicDspEffect->getGraphState();
    chunk.model_name = holder_->modelName;
    text = ParameterChunkCodec::encode(chunk);
  } else {
    YAMLSerializer serializer(1);
    text = serializer.serializeWithMetadata(*this, {{"res_root", resRoot_}});
  }
  // One byte more than the text for the NUL, which the reported length leaves out: "abc" takes 4
  // bytes and reports 3.
  chunk_.reset(new char[text.size() + 1]);
  std::memcpy(chunk_.get(), text.c_str(), text.size() + 1);
  chunkLength_ = static_cast<int64_t>(text.size());
  log_printf(OSTREL_LOG_INFO, "getParameterAsChunk: %d", static_cast<int>(chunkLength_));
  if (length) *length = static_cast<int32_t>(chunkLength_);
  return chunk_.get();
}

}  // namespace ostrel
