// Makes a language detector n-gram profile from sample files.
//
//   lang_profile_tool OUT MAX_PER_LENGTH MIN_COUNT CODE=FILE [CODE=FILE ...]
//
// CODE is one of the detector's language codes; FILE holds UTF-8 samples,
// one per line (a word or a text), each counted as a text of its own
// followed by a space. Lines that are not UTF-8
// are skipped. The profile is written with the detector's own normalisation,
// so what it holds is what the detector will look up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "kivo_engine/src/models/lang_detect/lang_detector.h"
#include "kivo_engine/src/models/lang_detect/profile_builder.h"

namespace ld = kivo::langdetect;

namespace {

int LanguageIndex(const std::string& code) {
  for (int i = 0; i < ld::kLanguageCount; ++i) {
    if (code == ld::kLanguageCodes[i]) return i;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: " << argv[0] << " OUT MAX_PER_LENGTH MIN_COUNT CODE=FILE...\n";
    return 2;
  }
  ld::ProfileBuilder builder;
  ld::ProfileBuilder::Options options;
  options.max_ngrams_per_length = std::atoi(argv[2]);
  options.min_count = std::atoi(argv[3]);
  for (int a = 4; a < argc; ++a) {
    const char* eq = std::strchr(argv[a], '=');
    const int language = eq ? LanguageIndex(std::string(argv[a], static_cast<size_t>(eq - argv[a]))) : -1;
    if (language < 0) {
      std::cerr << "not CODE=FILE with a known code: " << argv[a] << "\n";
      return 2;
    }
    std::ifstream in(eq + 1);
    if (!in) {
      std::cerr << "cannot read " << (eq + 1) << "\n";
      return 1;
    }
    std::string line;
    size_t lines = 0, skipped = 0;
    while (std::getline(in, line)) {
      try {
        // The closing space gives the word-final n-grams, as text has them.
        builder.AddText(language, line + " ");
        ++lines;
      } catch (const std::runtime_error&) {
        ++skipped;
      }
    }
    std::cerr << ld::kLanguageCodes[language] << ": " << lines << " samples, " << skipped << " skipped\n";
  }
  const std::string profile = builder.Build(options);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(profile.data(), static_cast<std::streamsize>(profile.size()));
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  std::cerr << profile.size() << " bytes\n";
  return 0;
}
