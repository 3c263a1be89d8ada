// Feeds bytes to the keyword spotter's packed-resource reader and to its
// keyword table parser. A resource that unpacks must pack and unpack back to
// the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kivo_engine/src/models/kws/kws_model.h"
#include "kivo_engine/src/models/kws/kws_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text;
  if (kivo::UnpackResource(bytes, &text) == 0) {
    std::string again;
    if (kivo::UnpackResource(kivo::PackResource(text), &again) != 0 || again != text) {
      __builtin_trap();
    }
  }
  std::string error;
  kivo::KeywordSet::Parse(bytes, 64, &error);
  return 0;
}
