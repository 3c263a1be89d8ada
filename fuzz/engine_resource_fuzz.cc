// Feeds bytes to the engine as a resource XML (first byte even) or as the
// model XML of a container (first byte odd), with the rest of the first
// line as the task-type filter. The resource's folder holds one valid
// container, "vad.model", so model paths can reach a real model; every
// status is acceptable, a crash or an out-of-bounds read is not.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "kivo_engine/src/engine/engine.h"
#include "kivo_engine/src/testing/model_pack_builder.h"
#include "kivo_engine/src/testing/test_network.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/kivo_engine_fuzz_XXXXXX";
    const char* made = mkdtemp(name);
    const std::string dir = made != nullptr ? made : "/tmp";
    std::ofstream(dir + "/vad.model", std::ios::binary) << kivo_test::BuildModelContainer(
        kivo_test::ModelXml("VadModel", "none", "vad"), "", "");
    return dir;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool as_resource = (data[0] & 1) == 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string filter = "all";
  const size_t line_end = text.find('\n');
  if (line_end != std::string::npos && line_end < 64) {
    filter = text.substr(0, line_end);
    text.erase(0, line_end + 1);
  }
  kivo::Engine engine;
  if (as_resource) {
    const std::string path = Folder() + "/resource.xml";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    engine.CreateFromResource(path, filter);
  } else {
    const std::string container = kivo_test::BuildModelContainer(text, "", "");
    engine.CreateFromBuffer(container.data(), container.size(), filter == "all" ? "" : filter, 4);
  }
  QueryObject q{};
  if (engine.GetParamParser()->Query("task_type", 8, &q) == 0) free(q.string_value);
  return 0;
}
