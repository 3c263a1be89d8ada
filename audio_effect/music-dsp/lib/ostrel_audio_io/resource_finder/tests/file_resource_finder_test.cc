/*
 * Exercises the finder against real files in a scratch folder and archives built in memory. The
 * fixture prepares a search folder with two files, and each test adds the archives it needs, then
 * checks which source answers for a name. Log output is captured around calls that print, and
 * several tests compare it literally, so changing a message or the order of logging breaks them.
 * The last test runs two threads against one finder to check that registering an archive is a
 * single step.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/resource_finder/file_resource_finder.h"

#include <gtest/gtest.h>

#include "common_util/testing/scratch_dir.h"
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/tests/decoder_fixture.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/tests/zip_builder.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace ostrel {
namespace {

std::string readAll(IResourceStream& stream) {
  // The size only sets the buffer; the second resize cuts the text to the bytes really delivered,
  // so a short read shows up in the comparison.
  std::string text(static_cast<size_t>(stream.size()), '\0');
  text.resize(static_cast<size_t>(stream.read(text.data(), text.size())));
  return text;
}

// A search folder with sounds/a.wav and b.txt on disk.
class FileResourceFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kivo_test::ScratchDir("finder").string();
    ::mkdir(root_.c_str(), 0755);
    ::mkdir((root_ + "/sounds").c_str(), 0755);
    wav_ = testing::makeWav(testing::WavEncoding::kPcm16, 1, 64).bytes;
    ASSERT_TRUE(testing::writeFileBytes(root_ + "/sounds/a.wav", wav_));
    ASSERT_TRUE(testing::writeFileBytes(root_ + "/b.txt", {'d', 'i', 's', 'k'}));
    // The finder now has two folders, "./" followed by root_, which is why a later test expects
    // two search paths.
    silent([&] { finder_.addSearchPath(root_); });
  }
  // Runs f with log capture on and returns what was printed, so a test can either compare the text
  // or drop it.
  template <typename F>
  std::string silent(F f) {
    kivotest::StartPrintLogCapture();
    f();
    return kivotest::StopPrintLogCapture();
  }
  void addArchive(const testing::ZipBuilder& builder) {
    // This buffer dies when the helper returns; the finder works on its own copy of the archive.
    const auto bytes = builder.build();
    silent([&] { finder_.addZipData(bytes.data(), bytes.size()); });
  }

  std::string root_;
  std::vector<uint8_t> wav_;
  FileResourceFinder finder_;
};

TEST_F(FileResourceFinderTest, SearchFoldersAreKeptOnceInOrder) {
  FileResourceFinder fresh;
  EXPECT_EQ(fresh.getSearchPaths(), std::vector<std::string>{"./"});
  // The path is logged before the duplicate check, so all four calls print although only two of
  // them add a folder.
  EXPECT_EQ(silent([&] {
              fresh.addSearchPath("./");
              fresh.addSearchPath(root_);
              fresh.addSearchPath(root_);
              fresh.addSearchPath("Sounds.ZIP");
            }),
            " FileResourceFinder::addSearchPath   ./\n FileResourceFinder::addSearchPath   " + root_ +
                "\n FileResourceFinder::addSearchPath   " + root_ +
                "\n FileResourceFinder::addSearchPath   Sounds.ZIP\n");
  // "Sounds.ZIP" is listed as a folder because the archive test looks for lower-case ".zip".
  EXPECT_EQ(fresh.getSearchPaths(), (std::vector<std::string>{"./", root_, "Sounds.ZIP"}));
  fresh.reset();
  EXPECT_EQ(fresh.getSearchPaths(), std::vector<std::string>{"./"});
  EXPECT_EQ(&FileResourceFinder::getInstance(), &FileResourceFinder::getInstance());
}

TEST_F(FileResourceFinderTest, FindsFilesInSearchFolders) {
  // The "./" folder is tried first, but sounds/a.wav is expected from root_; a file of that name
  // in the working directory would be found instead.
  EXPECT_EQ(finder_.findOnDisk("sounds/a.wav"), root_ + "/sounds/a.wav");
  EXPECT_EQ(finder_.findOnDisk("sounds//a.wav"), root_ + "/sounds/a.wav");
  EXPECT_EQ(finder_.findOnDisk("sounds"), "");  // a folder is not a file
  EXPECT_EQ(finder_.findOnDisk("missing.wav"), "");
  // The same directory that was refused as a relative name is accepted here, since absolute names
  // need only exist.
  EXPECT_EQ(finder_.findOnDisk(root_ + "/sounds"), root_ + "/sounds");  // absolute: any entry
  EXPECT_EQ(finder_.findOnDisk(root_ + "//b.txt"), root_ + "/b.txt");
  EXPECT_EQ(finder_.resolvePath("b.txt"), root_ + "/b.txt");
  EXPECT_TRUE(finder_.exists("b.txt"));
  EXPECT_FALSE(finder_.exists("c.txt"));
  auto stream = finder_.openStream("b.txt");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->getPath(), root_ + "/b.txt");
  EXPECT_EQ(readAll(*stream), "disk");
  EXPECT_EQ(finder_.openStream("c.txt"), nullptr);
  auto source = finder_.openFileSource("sounds/a.wav");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->getNumFrames(), 64u);
}

TEST_F(FileResourceFinderTest, ArchivesComeBeforeFoldersAndDecideAlone) {
  testing::ZipBuilder first;
  first.add("sounds/a.wav", "not audio");
  // This entry is of a kind the reader refuses to open, although it can be found by name.
  first.add({"b.txt", "deflated", 8});
  addArchive(first);
  testing::ZipBuilder second;
  // A valid sound under a name the first archive already holds: it must stay hidden behind "not
  // audio".
  second.add("sounds/a.wav", std::string(wav_.begin(), wav_.end()));
  second.add("c.txt", "zip");
  addArchive(second);

  // The three spellings name one entry, as openStream normalises the name before asking the
  // archives.
  for (const char* name : {"sounds/a.wav", "sounds//a.wav", "file://sounds/a.wav"}) {
    auto stream = finder_.openStream(name);
    ASSERT_NE(stream, nullptr) << name;
    EXPECT_EQ(readAll(*stream), "not audio") << name;
  }
  // The first archive holds the name: its compressed entry is not replaced by
  // the file on disk.
  EXPECT_EQ(silent([&] { EXPECT_EQ(finder_.openStream("b.txt"), nullptr); }),
            "ZipReader::Impl::open failed, compress not support\n");
  // A name found in an archive comes back exactly as given, prefix included, not as a path on
  // disk.
  EXPECT_EQ(finder_.resolvePath("file://c.txt"), "file://c.txt");
  EXPECT_TRUE(finder_.existsInZip("c.txt"));
  EXPECT_FALSE(finder_.existsOnDisk("c.txt"));
  // The entry's content decides the decoder, never the name's extension.
  EXPECT_EQ(silent([&] { EXPECT_EQ(finder_.openFileSource("sounds/a.wav"), nullptr); }),
            "FileSource::createFromStream detector format unknown, fallback to detect extension\n"
            "FileSource::createFromStream detector detect extension failed\n");
}

TEST_F(FileResourceFinderTest, ArchivesThatFailToLoadFindNothing) {
  const std::string missing = root_ + "/pack.zip";
  EXPECT_EQ(silent([&] { finder_.addSearchPath(missing); }),
            " FileResourceFinder::addSearchPath   " + missing +
                "\nZipReader::Impl::load failed, file open\n");
  const std::vector<uint8_t> junk(100, 7);
  // Neither call may disturb the finder: the junk block becomes an archive without entries, and
  // the null block is dropped before anything is created.
  silent([&] {
    finder_.addZipData(junk.data(), junk.size());
    finder_.addZipData(nullptr, 10);
  });
  // An archive path does not join the folder list, so only "./" and root_ are there.
  EXPECT_EQ(finder_.getSearchPaths().size(), 2u);
  auto stream = finder_.openStream("b.txt");
  // The archives that failed to load are asked first, hold nothing, and let the search go on to
  // the disk.
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(readAll(*stream), "disk");

  // An archive file in the search paths works like one in memory.
  testing::ZipBuilder builder;
  builder.add("z.txt", "zipped");
  ASSERT_TRUE(testing::writeFileBytes(root_ + "/real.zip", builder.build()));
  silent([&] { finder_.addSearchPath(root_ + "/real.zip"); });
  auto zipped = finder_.openStream("z.txt");
  ASSERT_NE(zipped, nullptr);
  EXPECT_EQ(readAll(*zipped), "zipped");
}

TEST(FileResourceFinderStreamTest, FileStreamKeepsItsPositionWhenSized) {
  const std::string path = std::string(KIVO_TEST_DATA_DIR) + "/finder_stream.bin";
  ASSERT_TRUE(testing::writeFileBytes(path, std::vector<uint8_t>(300, 1)));
  FileResourceFinder::FileStream stream(path);
  EXPECT_EQ(stream.seek(100, 0), 0);
  EXPECT_EQ(stream.size(), 300u);
  EXPECT_EQ(stream.tell(), 100);
  // Ten bytes before the end of 300 is position 290, so the request for 32 bytes below gets 10.
  EXPECT_EQ(stream.seek(-10, 2), 0);
  uint8_t buffer[32];
  EXPECT_EQ(stream.read(buffer, 32), 10u);
  stream.close();
  // A second close must do nothing; the calls after it behave as on a file that was never opened.
  stream.close();
  EXPECT_EQ(stream.read(buffer, 32), 0u);
  EXPECT_EQ(stream.seek(0, 0), -1);
  EXPECT_EQ(stream.tell(), -1);

  // Constructing a stream on a missing file does not throw; the failure shows only in the answers
  // of its methods.
  FileResourceFinder::FileStream missing(path + ".missing");
  EXPECT_EQ(missing.read(buffer, 32), 0u);
  EXPECT_EQ(missing.seek(0, 0), -1);
  EXPECT_EQ(missing.size(), 0u);
}

TEST_F(FileResourceFinderTest, AnArchiveIsAddedUnlessItsNameIsKnown) {
  testing::ZipBuilder pack;
  pack.add("graph_once.json", "{}");
  const std::vector<uint8_t> bytes = pack.build();
  EXPECT_FALSE(finder_.addZipDataUnlessExists("b.txt", bytes.data(), bytes.size()))
      << "a file on disk counts as known";
  // The null block is refused before the lookup, so the name is still free for the next call.
  EXPECT_FALSE(finder_.addZipDataUnlessExists("graph_once.json", nullptr, 0));
  EXPECT_TRUE(finder_.addZipDataUnlessExists("graph_once.json", bytes.data(), bytes.size()));
  // The same call as before now fails, because the archive added a moment ago holds the name.
  EXPECT_FALSE(finder_.addZipDataUnlessExists("graph_once.json", bytes.data(), bytes.size()));
  EXPECT_TRUE(finder_.existsInZip("graph_once.json"));
}

// Effect-file handles may be created on two threads at once, and both
// register their archive in the one shared finder while others search it.
TEST(FileResourceFinderThreads, TwoThreadsRegisteringOneNameAddItOnce) {
  FileResourceFinder finder;
  std::vector<std::vector<uint8_t>> packs;
  for (int i = 0; i < 50; ++i) {
    testing::ZipBuilder pack;
    pack.add("entry_" + std::to_string(i) + ".json", "{}");
    packs.push_back(pack.build());
  }
  // Atomic because both threads count their successes in it.
  std::atomic<int> added{0};
  auto registerAll = [&] {
    for (size_t i = 0; i < packs.size(); ++i) {
      const std::string name = "entry_" + std::to_string(i) + ".json";
      if (finder.addZipDataUnlessExists(name, packs[i].data(), packs[i].size())) ++added;
      // Whichever thread lost the race must find the entry too: false is returned only after the
      // winner has released the lock with its archive in the list.
      EXPECT_NE(finder.openStream(name), nullptr);
    }
  };
  std::thread first(registerAll);
  std::thread second(registerAll);
  first.join();
  second.join();
  // Each of the 50 names is tried twice, once per thread, and exactly one try may succeed; a split
  // between check and add could push the count above 50.
  EXPECT_EQ(added.load(), 50);
}

}  // namespace
}  // namespace ostrel
