// Runs a music-DSP graph as a realtime effect: the first bus's audio goes
// into the graph, is rendered through a realtime rendering context and comes
// back into the same bus. Graphs come from graph JSON (a file or a text) or
// from a resource pack that also carries a model's two files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/include/framework/effect.h"

namespace ostrel {

class VURIEffect : public Effect {
 public:
  VURIEffect();
  ~VURIEffect() override;

  const char* getName() override { return "music_dsp_effect"; }
  void reset() override {}
  // In place on bus 0; further buses are ignored. Without a graph the bus
  // passes unchanged. An empty bus vector answers -1 and touches nothing.
  int32_t process(std::vector<Bus>& buses) override;

  // Stores the values; prepares the graph now when one is installed, else
  // when the first one is.
  void prepareGraph(double sampleRate, uint32_t maxBlockLength);
  // Each load answers 0, or -1 keeping the previous graph.
  // A file that cannot be opened throws File::MissingResourceException.
  int32_t loadGraphFromJsonFile(const std::string& path, const std::vector<std::string>& folders);
  int32_t loadGraphFromJsonText(const std::string& text, const std::vector<std::string>& folders);
  // "graph.json" built with "model.bin" and "model.txt" served as
  // "file://model.bin" and "file://model.txt" (an absent entry is empty).
  int32_t loadGraphFromResourcePack(const std::string& path);
  int32_t loadGraphFromFile(const std::string& path);
  int32_t loadGraphFromText(const std::string& text);
  // "vuri_preset.json" in the folder.
  int32_t loadPresetFromFolder(const std::string& folder);
  std::string getPlatformNotice() const { return "unsurpported on windows"; }
  // The graph's state text; empty (after a log line) without a graph.
  std::string getGraphState();

 protected:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Also follows the host timeline's seek requests.
class VURIEffectForQJ : public VURIEffect {
 public:
  const char* getName() override { return "music_dsp_effect_qj"; }
  // False for a negative position or before any graph.
  bool seek(int64_t position, int32_t mode) override;
  bool seekSeconds(double seconds, int32_t mode) override;
  // Moves the play head when the position is more than 2 ms away.
  void updatePosition(int64_t position) override;
};

}  // namespace ostrel
