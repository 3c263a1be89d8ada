#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/normalize_resource_path.h"

namespace ostrel {

std::string normalizeResourcePath(const std::string& name) {
  std::string collapsed;
  collapsed.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '/' && i > 0 && name[i - 1] == '/') continue;
    collapsed += name[i];
  }
  const size_t scheme = collapsed.find(":/");
  return scheme == std::string::npos ? collapsed : collapsed.substr(scheme + 2);
}

}  // namespace ostrel
