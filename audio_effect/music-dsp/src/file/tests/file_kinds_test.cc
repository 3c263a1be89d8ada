// Paths that name no regular file, or a file above what it may hold, on
// every route that reads a file whole by path: each is refused before a
// byte is read, with the path in the message, and a FIFO without a writer
// does not block.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common_util/testing/scratch_dir.h"
#include "music_dsp/core/clip_factory.h"
#include "music_dsp/file/file_readers.h"
#include "music_dsp/file/resource_exceptions.h"
#include "music_dsp/graph/node_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace {

namespace fs = std::filesystem;

struct Route {
  const char* name;
  std::function<void(const std::string&)> read;
};

TEST(FileKinds, DevicesFifosFoldersAndOversizedFilesAreRefusedOnEveryRoute) {
  const fs::path dir = kivo_test::ScratchDir();
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: above the text bound without costing the disk anything.
  const std::string big = (dir / "big.json").string();
  std::ofstream(big) << "{}";
  fs::resize_file(big, File::kMaxTextFileBytes + 1);
  const Route routes[] = {
      {"readFileToString", [](const std::string& p) { File::readFileToString(p); }},
      {"readWholeFile",
       [](const std::string& p) { File::readWholeFile(p, File::kMaxTextFileBytes); }},
      {"buildNodeFromJsonFile",
       [](const std::string& p) { Graph::buildNodeFromJsonFile(p, std::vector<std::string>{}); }},
      {"parameter_changes_file_path",
       [](const std::string& p) {
         ClipFactory::loadParameterChanges(nlohmann::json{{"parameter_changes_file_path", p}},
                                           nullptr);
       }},
  };
  for (const std::string& path : {std::string("/dev/zero"), fifo, dir.string(), big}) {
    for (const Route& route : routes) {
      SCOPED_TRACE(std::string(route.name) + " " + path);
      try {
        route.read(path);
        ADD_FAILURE() << "read";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace MusicDSP
}  // namespace Quillmar
