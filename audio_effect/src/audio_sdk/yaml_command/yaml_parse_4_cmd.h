// Reads a command list (a YAML sequence of effect commands) from a text, a
// stream, a file or a preset folder into CmdParameters records. Copies of a
// reader share one state.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/yaml_command/cmd_parameters.h"

namespace ostrel {

class YAMLParse4Cmd {
 public:
  YAMLParse4Cmd();

  // Parse one document and its commands; 0. YAML and conversion errors reach
  // the caller as yaml-cpp exceptions.
  int loadFromString(const std::string& text);
  int loadFromStream(std::istream& stream);
  // 1 when the file held at least one command, else 0; never throws.
  int loadFile(const std::string& path);
  // The path as a file, then its "preset2.yaml", then its "preset.yaml"; 0 and
  // the root folder set when one held commands, else -1 and the root emptied.
  int loadPreset(const std::string& path);

  std::string getRootDir() const;
  // Valid until the next load on the same state.
  const std::vector<CmdParameters>& getCmdParameters() const;
  int getCount() const;

 private:
  struct Impl;
  void parseCommands();
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
