/*
 * Exercises the file loader and the whole-file readers beneath it on real files in scratch
 * folders. The loader tests cover search order, replacing the search paths and concurrent loads
 * through one shared instance. The reader tests cover byte-exact content and the messages raised
 * when a path can't be opened.
 */
#include "music_dsp/file/local_file_loader.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/testing/scratch_dir.h"
#include "music_dsp/file/file_readers.h"
#include "music_dsp/file/resource_exceptions.h"

namespace Quillmar {
namespace MusicDSP {
namespace File {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Building from the iterator range keeps zero bytes, which a C string conversion would cut at.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(LocalFileLoader, LoadsFromTheFirstSearchPathHoldingTheFile) {
  const fs::path dir = kivo_test::ScratchDir();
  writeFile(dir / "cwd/drums/kick.wav", "current");
  // The res folder does not exist yet, so the first load has to fall through to the second path,
  // whose trailing slash must do no harm.
  const std::vector<std::string> paths = {(dir / "res").string(), (dir / "cwd").string() + "/"};
  auto loader = createLocalFileLoader(paths);
  auto fromCurrent = loader->load("file://drums/kick.wav");
  EXPECT_EQ(text(fromCurrent->getData()), "current");
  // Adding the file to the earlier folder changes the next load, so the loader must search again
  // each time instead of remembering where it found the URI.
  writeFile(dir / "res/drums/kick.wav", "res");
  auto fromRes = loader->load("file://drums/kick.wav");
  EXPECT_EQ(text(fromRes->getData()), "res");
  EXPECT_EQ(fromRes->getUri(), "file://drums/kick.wav");
}

TEST(LocalFileLoader, SearchPathsCanBeReplaced) {
  const fs::path dir = kivo_test::ScratchDir();
  writeFile(dir / "b/x.txt", "b");
  LocalFileLoader loader({(dir / "a").string()});
  // Folder a is never created; a missing search folder counts as a miss like any other.
  EXPECT_THROW(loader.load("file://x.txt"), MissingResourceException);
  loader.setSearchPaths({(dir / "b").string()});
  EXPECT_EQ(loader.getSearchPaths(), std::vector<std::string>{(dir / "b").string()});
  EXPECT_EQ(text(loader.load("file://x.txt")->getData()), "b");
}

TEST(LocalFileLoaderThreads, OneLoaderServesFourThreads) {
  const fs::path dir = kivo_test::ScratchDir();
  for (int i = 0; i < 4; ++i) writeFile(dir / ("f" + std::to_string(i)), std::string(100, 'a' + i));
  auto loader = createSharedLocalFileLoader({dir.string()});
  std::vector<std::thread> threads;
  // Each thread writes its own element, so the counters need no lock, and they are read only after
  // the joins.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 50; ++k) {
        // The threads start on different files and rotate: thread 3 in round 2 reads f1, since 5 %
        // 4 is 1, and expects a hundred times 'b'.
        const std::string expected(100, static_cast<char>('a' + (t + k) % 4));
        if (text(loader->load("file://f" + std::to_string((t + k) % 4))->getData()) == expected) {
          ++good[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, std::vector<int>(4, 50));
}

TEST(FileReaders, ReadWholeFilesAsTextAndBytes) {
  const fs::path dir = kivo_test::ScratchDir();
  writeFile(dir / "empty", "");
  // The explicit length is needed because the embedded zero would otherwise end the literal after
  // one character. The \r\n pair shows that no newline translation takes place.
  writeFile(dir / "data", std::string("a\0b\r\n", 5));
  EXPECT_TRUE(readWholeFile((dir / "empty").string()).empty());
  EXPECT_EQ(readFileToString((dir / "empty").string()), "");
  EXPECT_EQ(readWholeFile((dir / "data").string()),
            (std::vector<std::uint8_t>{'a', 0, 'b', '\r', '\n'}));
  EXPECT_EQ(readFileToString((dir / "data").string()), std::string("a\0b\r\n", 5));
  EXPECT_EQ(Core::Filesystem::readBinaryFromFile((dir / "data").string()).size(), 5u);
  EXPECT_EQ(readFileToStringByUri("file://data", {dir.string()}), std::string("a\0b\r\n", 5));
}

TEST(FileReaders, MissingFilesAndFoldersRaiseTheirMessages) {
  const fs::path dir = kivo_test::ScratchDir();
  // A folder must fail exactly like a missing file, with the same message.
  for (const std::string& p : {(dir / "none").string(), dir.string()}) {
    const std::string expected = "MusicDSP::File unable to open file at path `" + p + "`";
    try {
      readFileToString(p);
      ADD_FAILURE() << p;
    } catch (const MissingResourceException& e) {
      EXPECT_EQ(e.what(), expected);
    }
    EXPECT_THROW(readWholeFile(p), MissingResourceException);
    try {
      // This reader reports the failure with its own wording, so it is checked separately.
      Core::Filesystem::readBinaryFromFile(p);
      ADD_FAILURE() << p;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(),
                "MusicDSP::Core::Filesystem::readBinaryFromFile: Unable to open file '" + p + "'");
    }
  }
}

}  // namespace
}  // namespace File
}  // namespace MusicDSP
}  // namespace Quillmar
