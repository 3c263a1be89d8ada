// Runs a chain of child effects one after the other on the same buses, each
// child with its own bypass flag, and clamps the main bus to [-1, 1] at the
// end. A cascade is built child by child; it is not a factory name.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/music_dsp_effect/vuri_effect.h"
#include "audio_effect/src/audio_sdk/yaml_command/cmd_parameters.h"
#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class CascadeEffect : public Effect {
 public:
  // The holder of the music-DSP graph that may stand in for the whole chain.
  // Each load creates the graph effect when the holder has none and answers
  // a status, negative on failure, after which the holder is empty.
  struct Impl {
    int32_t loadFromFile(const std::string& path, const std::vector<std::string>& folders,
                         int32_t sample_rate);
    int32_t loadFromJsonText(const std::string& json, const std::vector<std::string>& folders,
                             int32_t sample_rate);
    int32_t loadResourcePack(const std::string& path, int32_t sample_rate);
    // The newest registered pack of the model within major version 1, from
    // the root folder.
    int32_t loadDdspModel(const std::string& root, const std::string& model, int32_t sample_rate);
    int32_t finishLoad(int32_t status, int32_t sample_rate);

    bool inMusicDspMode() const { return musicDspEffect && loaded; }
    VURIEffectForQJ& effect();

    std::shared_ptr<VURIEffectForQJ> musicDspEffect;
    bool loaded = false;
    int32_t preparedBlockSize = 1024;
    // The command that last filled the holder: "music_dsp_effect" or "ddsp".
    std::string effectType;
    std::string modelName;
  };

  CascadeEffect();
  CascadeEffect(int32_t sample_rate, int32_t channels);
  ~CascadeEffect() override;

  const char* getName() override { return "cascade"; }
  // The sum over the children that are not bypassed, read as each joined.
  int64_t getLatency() override { return latencySum_; }
  int64_t getBlockSize() override { return 0; }
  // Resets every child, bypassed ones included.
  void reset() override;
  // A loaded music-DSP graph runs alone, without the lock, its prepared
  // length growing to the longest block seen. Otherwise a lone "reference"
  // bus runs only the echo-path children, and any other bus vector the whole
  // chain, a failing child counting as one that changed nothing.
  int32_t process(std::vector<Bus>& buses) override;
  // True at the first child that is not bypassed and answers true.
  bool getFlag() override;
  void setFlag(bool value) override;
  // Every child, bypassed ones included; the answers OR-ed.
  bool seek(int64_t position, int32_t mode) override;
  bool seekSeconds(double position, int32_t mode) override;
  void updatePosition(int64_t position) override;

  // Chain management; none of these takes the processing lock, so they must
  // not overlap process on another thread. Indexes outside the chain change
  // nothing (and read as false or an empty pointer).
  void addEffect(std::shared_ptr<Effect> effect);
  void addEffect(std::unique_ptr<Effect> effect) {
    addEffect(std::shared_ptr<Effect>(std::move(effect)));
  }
  void removeEffect(int32_t index);
  void setBypass(int32_t index, bool bypass);
  bool isBypassed(int32_t index) const;
  int32_t getEffectCount() const { return static_cast<int32_t>(children_.size()); }
  std::shared_ptr<Effect> getEffect(int32_t index) const;
  // Removes every child and leaves music-DSP mode.
  void clear();

  // Rebuilding: each empties the cascade first. A command naming an effect
  // the factory cannot build leaves the cascade empty.
  void setParameterFromParametersArray(const std::vector<CmdParameters>& commands);
  // A case file, else the folder's "preset3.yaml", "preset2.yaml" or
  // "preset.yaml"; the code of the file read (0, 3, 2, 1) or -1 for none.
  // Takes the processing lock and never throws.
  int32_t loadPreset(const std::string& path);
  // A command list; YAML errors reach the caller before anything changes.
  void loadPresetFromText(const std::string& text);
  // Restores what getParameterAsChunk wrote; a null pointer changes nothing.
  // YAML errors reach the caller with the cascade cleared.
  void setParameterFromChunk(const char* bytes, int32_t length);
  // The chain and resource root as a case document ending in a zero byte,
  // or, in music-DSP mode, a parameter chunk holding the graph's state; valid
  // until the next call; its length without that byte goes to length.
  const char* getParameterAsChunk(int32_t* length);

  int32_t getSampleRate() const { return sampleRate_; }
  int32_t getChannelCount() const { return channels_; }

 private:
  bool inRange(int32_t index) const { return index >= 0 && index < getEffectCount(); }
  int32_t processReferenceOnly(std::vector<Bus>& buses, int32_t count);
  int32_t processChain(std::vector<Bus>& buses, int32_t count);
  void rebuildFromPreset(const std::string& path);

  std::vector<std::shared_ptr<Effect>> children_;
  std::vector<bool> bypassed_;
  std::shared_ptr<Impl> holder_;
  int32_t latencySum_ = 0;
  int32_t channels_ = 0;
  int32_t sampleRate_ = 0;
  std::unique_ptr<char[]> chunk_;
  int64_t chunkLength_ = 0;
  std::mutex mutex_;
};

}  // namespace ostrel
