// Feeds arbitrary bytes to the graph description reader. Every text must
// build a node or raise an exception; a node that was built must describe
// itself in a text that builds again and describes itself the same way.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/graph/node_factory.h"

namespace {

using namespace Quillmar::MusicDSP;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<File::IResourceLoader> loader =
      File::createSharedLocalFileLoader({});
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::shared_ptr<Graph::INode> node;
  try {
    node = Graph::buildNodeFromJsonText(bytes, loader);
  } catch (const std::exception&) {
    return 0;
  }
  const auto written = node->getState();
  std::shared_ptr<Graph::INode> again;
  try {
    again = Graph::buildNodeFromJsonText(written, loader);
  } catch (const std::exception&) {
    __builtin_trap();  // a text we wrote must read back
  }
  // The top-level id is not read back; compare from the second writing on.
  const auto rewritten = again->getState();
  if (Graph::buildNodeFromJsonText(rewritten, loader)->getState() != rewritten) __builtin_trap();
  return 0;
}
