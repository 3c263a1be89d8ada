/*
 * Checks the index that maps chunk codes to their offsets in a WAV file, both filled by hand and
 * built from bytes in memory. The build cases pin down how much damage a file may have before it
 * is refused.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_chunk_tree.h"

#include <gtest/gtest.h>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/tests/wav_test_util.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_memory_source.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using namespace wav_test;

// The source is given a pointer and size from bytes and lives only for this call; the result is
// that of build.
int32_t Build(WavChunkTree& tree, const Bytes& bytes) {
  WavMemorySource source({bytes.data(), bytes.size()});
  return tree.build(source);
}

TEST(WavChunkTreeTest, FindsEachChunkAndTheFirstOfEqualCodes) {
  WavChunkTree tree;
  EXPECT_EQ(tree.find(kDataCode), -1);
  tree.insert(kRiffCode, 0);
  tree.insert(kFmtCode, 12);
  tree.insert(kDataCode, 36);
  tree.insert(kListCode, 100);
  // The second "data" must not replace the first, so find keeps answering 36.
  tree.insert(kDataCode, 200);
  EXPECT_EQ(tree.find(kRiffCode), 0);
  EXPECT_EQ(tree.find(kFmtCode), 12);
  EXPECT_EQ(tree.find(kDataCode), 36);
  EXPECT_EQ(tree.find(kListCode), 100);
  EXPECT_EQ(tree.find(kCueCode), -1);
}

// The order comes from the last character first: 'a', 'T', 'F', then the space of "fmt ". The
// offsets are those of the chunk headers: 12 for the RIFF header, plus 8 + 16 for fmt gives 36,
// plus 8 + 2 for data gives 46.
TEST(WavChunkTreeTest, PrintListsCodesInFallingValue) {
  WavChunkTree empty;
  kivotest::StartPrintLogCapture();
  empty.print();
  EXPECT_EQ(kivotest::StopPrintLogCapture(), "Tree is empty...\n");

  WavChunkTree tree;
  ASSERT_EQ(Build(tree, Riff({Fmt(1, 1, 8000, 16), Data({0, 0}), Chunk{"LIST", {'I', 'N', 'F', 'O'}}})),
            0);
  kivotest::StartPrintLogCapture();
  tree.print();
  EXPECT_EQ(kivotest::StopPrintLogCapture(),
            "Chunks found;\ndata\t36\nLIST\t46\nRIFF\t0\nfmt \t12\n");
}

TEST(WavChunkTreeTest, BuildChecksHeaderAndChunkSizes) {
  const Bytes good = Riff({Fmt(1, 1, 8000, 16), Data(Bytes(10, 0))});
  Bytes not_wave = good;
  // Byte 8 starts the form type, after the RIFF code and its size.
  not_wave[8] = 'X';
  Bytes short_by_8 = good;  // the last chunk claims 8 bytes more than it has
  short_by_8.resize(short_by_8.size() - 8);
  Bytes short_by_9 = good;
  short_by_9.resize(short_by_9.size() - 9);
  Bytes trailing = good;  // a few bytes too short to be a chunk header
  trailing.insert(trailing.end(), {1, 2, 3});
  Bytes huge_size = Riff({Fmt(1, 1, 8000, 16), Chunk{"data", Bytes(10, 0), 0xFFFFFFFF}});

  // The data chunk holds ten bytes, so the cut files keep two and one of them; a shortage of eight
  // is the most that passes.
  const struct {
    const char* name;
    const Bytes& bytes;
    int32_t result;
  } cases[] = {
      {"good", good, 0},
      {"not WAVE", not_wave, -1},
      {"last chunk 8 bytes short", short_by_8, 0},
      {"last chunk 9 bytes short", short_by_9, -1},
      {"trailing bytes", trailing, 0},
      {"size past the end", huge_size, -1},
      {"only RIFF", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, -1},
  };
  for (const auto& c : cases) {
    WavChunkTree tree;
    EXPECT_EQ(Build(tree, c.bytes), c.result) << c.name;
  }
}

TEST(WavChunkTreeTest, RefusesMoreChunksThanAnyRealFileHas) {
  // The RIFF entry counts too, so this many chunks inside it is one over the limit, and one fewer
  // fills the tree exactly.
  std::vector<Chunk> chunks(WavChunkTree::kMaxChunks, Chunk{"JUNK", {}});
  WavChunkTree tree;
  EXPECT_EQ(Build(tree, Riff(chunks)), -1);
  chunks.resize(WavChunkTree::kMaxChunks - 1);
  WavChunkTree fits;
  EXPECT_EQ(Build(fits, Riff(chunks)), 0);
  EXPECT_EQ(fits.size(), WavChunkTree::kMaxChunks);
}

}  // namespace
