// Reads an effect case file of version 1 (a command list, bare or as one text)
// or version 2 (nested YAML, one case or a sequence of cases) into
// YamlCaseInfo records. Copies of a reader share one state.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "audio_effect/src/audio_sdk/effect_case/yaml_case_info.h"

namespace ostrel {

class AEYAMLParse {
 public:
  AEYAMLParse();

  // Never throws: any failure logs "Bad YAML File" and answers false. A
  // version other than 1 and 2 parses and leaves the case list as it was.
  bool parse(const std::string& text);
  bool parseStream(std::istream& stream);
  // False for an empty, unreadable or unparsable file.
  bool loadFile(const std::string& path);

  // Valid until the next parse on the same state.
  const std::vector<YamlCaseInfo>& getCases() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
