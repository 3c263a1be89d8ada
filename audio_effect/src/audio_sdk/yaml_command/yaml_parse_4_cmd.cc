/*
 * Loads YAML into a shared state and turns the root's entries into command records. The text and
 * stream loaders let exceptions out; the file loader turns them into a log line and a 0, which
 * lets the preset search simply try one candidate after another. Each load ends in parseCommands,
 * which sets the count and the records together.
 */
#include "audio_effect/src/audio_sdk/yaml_command/yaml_parse_4_cmd.h"

#include <exception>
#include <filesystem>

#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

struct YAMLParse4Cmd::Impl {
  YAML::Node root;
  uint64_t count = 0;
  std::vector<CmdParameters> commands;
  std::string rootDir;
};

YAMLParse4Cmd::YAMLParse4Cmd() : impl_(std::make_shared<Impl>()) {}

int YAMLParse4Cmd::loadFromString(const std::string& text) {
  impl_->root = YAML::Load(text);
  parseCommands();
  return 0;
}

int YAMLParse4Cmd::loadFromStream(std::istream& stream) {
  impl_->root = YAML::Load(stream);
  parseCommands();
  return 0;
}

int YAMLParse4Cmd::loadFile(const std::string& path) {
  try {
    log_printf(OSTREL_LOG_INFO, "Loading %s", path.c_str());
    // yaml-cpp opens a folder as an empty stream and leaks its read buffer.
    if (std::filesystem::is_directory(path)) throw YAML::BadFile(path);
    impl_->root = YAML::LoadFile(path);
    log_printf(OSTREL_LOG_INFO, "Parsing");
    parseCommands();
    // An empty list and a failed load both give 0, so the caller cannot tell them apart except by
    // the log.
    return impl_->count == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    log_printf(OSTREL_LOG_ERROR, "Error Loading Preset: %s", error.what());
    return 0;
  }
}

int YAMLParse4Cmd::loadPreset(const std::string& path) {
  const std::string preset2 = path + "/preset2.yaml";
  const std::string preset = path + "/preset.yaml";
  int found = -1;
  // Candidates are tried in order until one holds commands, and each failed attempt logs its own
  // error even if a later one succeeds. The found number only labels the log line.
  if (loadFile(path) == 1) {
    const size_t slash = path.rfind('/');
    // Keeps the slash: "a/b/p.yaml" gives "a/b/".
    impl_->rootDir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    found = 0;
  } else if (loadFile(preset2) == 1) {
    impl_->rootDir = path;
    found = 2;
  } else if (loadFile(preset) == 1) {
    impl_->rootDir = path;
    found = 1;
  }
  if (found < 0) {
    impl_->rootDir.clear();
    log_printf(OSTREL_LOG_ERROR, "Loading yaml failed, input: %s", path.c_str());
    dump_file_head(path.c_str(), 32, 1);
    dump_file_head(preset2.c_str(), 32, 1);
    dump_file_head(preset.c_str(), 32, 1);
    return -1;
  }
  // A file named without any folder keeps an empty root rather than "/".
  if (!impl_->rootDir.empty() && impl_->rootDir.back() != '/') impl_->rootDir += '/';
  log_printf(OSTREL_LOG_INFO, "Loading yaml successfully, path(%d): %s", found, path.c_str());
  log_printf(OSTREL_LOG_INFO, "Loading yaml successfully, root: %s", impl_->rootDir.c_str());
  return 0;
}

std::string YAMLParse4Cmd::getRootDir() const { return impl_->rootDir; }

const std::vector<CmdParameters>& YAMLParse4Cmd::getCmdParameters() const {
  return impl_->commands;
}

int YAMLParse4Cmd::getCount() const { return static_cast<int>(impl_->count); }

void YAMLParse4Cmd::parseCommands() {
  // The const reference selects yaml-cpp's const lookup, which does not add an entry to a map root
  // when the index is missing.
  const YAML::Node& root = impl_->root;
  impl_->count = root.size();
  // Records left from an earlier load stay in place here; the loop overwrites them one by one.
  impl_->commands.resize(impl_->count);
  for (size_t i = 0; i < impl_->count; ++i) {
    // A map root is indexed by position too: a pair keyed by the number i is
    // command i, and an index no key matches is a default command.
    const YAML::Node element = root[i];
    impl_->commands[i] = element.IsDefined() ? element.as<CmdParameters>() : CmdParameters{};
  }
}

}  // namespace ostrel
