/*
 * Checks cue points and their labels in both directions: parsed from hand-built "cue " and "LIST"
 * chunks, and written to a sink or a C file. The helpers make the chunk bytes, and Read indexes a
 * whole file before it asks the list to parse it. Damaged chunks are made by overriding the size
 * or count fields while the bytes behind them stay as they are.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_cue_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/sink/memory_file.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/tests/wav_test_util.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_memory_source.h"
#include "audio_effect/src/utils/print_log/tests/print_log_capture.h"

namespace {

using namespace wav_test;

// Writes a count and then one 24-byte record per point, with the position in both its second and
// its last field. A count of zero or more replaces the true number, which lets a chunk claim more
// points than it holds.
Bytes CuePoints(const std::vector<std::pair<uint32_t, uint32_t>>& points, int64_t count = -1) {
  Bytes out;
  PutU32(out, count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(points.size()));
  for (const auto& [id, position] : points) {
    PutU32(out, id);
    PutU32(out, position);
    PutText(out, "data");
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, position);
  }
  return out;
}

// The size covers the id and text but not the pad byte that keeps the next sub-chunk on an even
// offset. A declared_size of zero or more changes just the size field, not the bytes that follow.
Bytes Labl(uint32_t id, const std::string& text, int64_t declared_size = -1) {
  Bytes out;
  PutText(out, "labl");
  Bytes body;
  PutU32(body, id);
  PutText(body, text);
  PutU32(out, declared_size >= 0 ? static_cast<uint32_t>(declared_size)
                                 : static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 == 1) out.push_back(0);
  return out;
}

// The size is 20 bytes of fixed fields plus 4 of text, "txt" and its zero. The purpose must have
// four characters, or the size no longer matches.
Bytes Ltxt(uint32_t id, const char* purpose) {
  Bytes out;
  PutText(out, "ltxt");
  PutU32(out, 20 + 4);
  PutU32(out, id);
  PutU32(out, 500);
  PutText(out, purpose);
  PutU32(out, 0);
  PutU32(out, 0);
  PutText(out, "txt");
  out.push_back(0);
  return out;
}

// The sub-chunks follow the "adtl" form type back to back, so each must already carry its own
// padding.
Chunk Adtl(const std::vector<Bytes>& subchunks) {
  Chunk chunk{"LIST", {'a', 'd', 't', 'l'}};
  for (const Bytes& sub : subchunks) chunk.data.insert(chunk.data.end(), sub.begin(), sub.end());
  return chunk;
}

// Answers -100 when the index cannot be built, so a test that expects -1 from readCues cannot pass
// because of a broken file.
int32_t Read(WavCueList& list, const Bytes& file) {
  WavMemorySource source({file.data(), file.size()});
  WavChunkTree chunks;
  if (chunks.build(source) != 0) return -100;
  return list.readCues(chunks, source);
}

TEST(WavCueListTest, LabelsTakeTheNextIdAndAnEvenTextSize) {
  WavCueList list;
  list.addLabel("ab", 1000);   // 2 characters + zero = 3, padded to 4
  list.addLabel("abc", 1100);  // 3 + zero = 4
  // A cue added without a label can be found by its id but is left out of getCount.
  list.addCue(9, 5);
  EXPECT_EQ(list.getCount(), 2u);
  // 4 bytes for the form type, then per label 8 of header, 4 of id and 4 of padded text: 36 in
  // all. Cue 9 adds nothing.
  EXPECT_EQ(list.getListSize(), 4u + (4 + 12) + (4 + 12));
  ASSERT_NE(list.findCue(2), nullptr);
  EXPECT_EQ(list.findCue(2)->position, 1100u);
  EXPECT_EQ(list.findCue(2)->textSize, 4u);
  EXPECT_FALSE(list.findCue(9)->hasLabel);
  EXPECT_EQ(list.findCue(3), nullptr);
}

TEST(WavCueListTest, WrittenCuesReadBackWithTheirLabels) {
  WavCueList written;
  written.addLabel("intro", 0);
  // An empty label must survive the round trip as well.
  written.addLabel("", 480);
  written.addLabel("a label of some length", 96000);
  ostrel::MemoryFile sink;
  const Bytes head = Riff({Fmt(1, 1, 8000, 16), Data({0, 0})});
  sink.append({head.data(), head.size()});
  ASSERT_EQ(written.writeCues(sink), 0);
  Bytes file(sink.getData(), sink.getData() + sink.getSize());
  // Fix the RIFF size so the file's own header covers the appended chunks.
  const uint32_t riff = static_cast<uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(riff >> (8 * i));

  WavCueList read;
  ASSERT_EQ(Read(read, file), 0);
  ASSERT_EQ(read.getPoints().size(), 3u);
  // addLabel numbered the cues from 1 in the order they were added.
  for (uint32_t id = 1; id <= 3; ++id) {
    const WavCuePoint* a = written.findCue(id);
    const WavCuePoint* b = read.findCue(id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->position, a->position);
    EXPECT_EQ(b->label, a->label);
    EXPECT_EQ(b->textSize, a->textSize);
  }
}

TEST(WavCueListTest, RegionsAndLabelsAttachToTheirCueIds) {
  // The labels stand in another order than the cues, so matching by position would fail, and id 99
  // belongs to no cue. The explicit length of 10 keeps the bytes behind the zero in "verse\0junk";
  // the label must end at that zero.
  const Bytes file = Riff({Fmt(1, 1, 8000, 16), Data({0, 0}),
                           Chunk{"cue ", CuePoints({{7, 10}, {8, 20}})},
                           Adtl({Ltxt(8, "rgn "), Labl(8, std::string("verse\0junk", 10)),
                                 Labl(7, "odd"), Labl(99, "nobody")})});
  WavCueList list;
  ASSERT_EQ(Read(list, file), 0);
  EXPECT_TRUE(list.findCue(8)->region);
  EXPECT_EQ(list.findCue(8)->label, "verse");
  EXPECT_FALSE(list.findCue(7)->region);
  EXPECT_EQ(list.findCue(7)->label, "odd");
  kivotest::StartPrintLogCapture();
  list.print();
  EXPECT_EQ(kivotest::StopPrintLogCapture(),
            "CueId:\t7\nPosition:\t10\nLabel:\todd\n\nCueId:\t8\nPosition:\t20\nLabel:\tverse\n\n");
}

// Writers commonly put a LIST/INFO chunk before the LIST/adtl that holds the
// labels; every list is read.
TEST(WavCueListTest, LabelsAreFoundInWhicheverListHoldsThem) {
  // A well-formed INFO list with one entry, whose contents must not be taken for labels.
  Chunk info{"LIST", {'I', 'N', 'F', 'O'}};
  PutText(info.data, "INAM");
  PutU32(info.data, 4);
  PutText(info.data, "song");
  const Chunk cues{"cue ", CuePoints({{1, 10}, {2, 20}})};
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"INFO before adtl", Riff({Fmt(1, 1, 8000, 16), Data({0, 0}), cues, info, Adtl({Labl(1, "one")})})},
      {"INFO after adtl", Riff({Fmt(1, 1, 8000, 16), Data({0, 0}), cues, Adtl({Labl(1, "one")}), info})},
      {"labels split over two lists",
       Riff({Fmt(1, 1, 8000, 16), Data({0, 0}), cues, Adtl({Labl(1, "one")}), info, Adtl({Labl(2, "two")})})},
  };
  for (const auto& c : cases) {
    WavCueList list;
    ASSERT_EQ(Read(list, c.file), 0) << c.name;
    ASSERT_NE(list.findCue(1), nullptr) << c.name;
    EXPECT_EQ(list.findCue(1)->label, "one") << c.name;
  }
  // The loop looks at cue 1 alone; this shows that the second adtl list is read too, not just the
  // first.
  WavCueList split;
  ASSERT_EQ(Read(split, cases[2].file), 0);
  EXPECT_EQ(split.findCue(2)->label, "two");
  WavCueList infoOnly;
  // Lists are present, but with no adtl among them the read fails.
  EXPECT_EQ(Read(infoOnly, Riff({Fmt(1, 1, 8000, 16), Data({0, 0}), cues, info})), -1);
}

// Each file differs in one respect from one that would be read, and all of them index without
// error, so the refusal comes from readCues. A labl size of 2 cannot even hold the 4-byte id, and
// subtracting the id from it unchecked would wrap. An unknown sub-chunk such as "note" fails the
// read instead of being skipped.
TEST(WavCueListTest, MalformedChunksAreRefused) {
  const Chunk fmt = Fmt(1, 1, 8000, 16);
  const Chunk data = Data({0, 0});
  const Chunk cues = Chunk{"cue ", CuePoints({{1, 0}})};
  // The file really holds all 1030 characters, so here the length itself is refused, not a missing
  // end.
  const std::string long_text(1030, 'x');
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"no cue chunk", Riff({fmt, data, Adtl({Labl(1, "a")})})},
      {"count past the chunk", Riff({fmt, data, Chunk{"cue ", CuePoints({{1, 0}}, 1000000)},
                                     Adtl({Labl(1, "a")})})},
      {"no LIST", Riff({fmt, data, cues})},
      {"LIST of INFO", Riff({fmt, data, cues, Chunk{"LIST", {'I', 'N', 'F', 'O'}}})},
      {"labl size below 4", Riff({fmt, data, cues, Adtl({Labl(1, "a", 2)})})},
      {"labl text past the file", Riff({fmt, data, cues, Adtl({Labl(1, "a", 1000)})})},
      {"labl text too long", Riff({fmt, data, cues, Adtl({Labl(1, long_text)})})},
      {"unknown sub-chunk", Riff({fmt, data, cues, Adtl({Bytes{'n', 'o', 't', 'e', 4, 0, 0, 0,
                                                               1, 0, 0, 0}})})},
  };
  for (const auto& c : cases) {
    WavCueList list;
    EXPECT_EQ(Read(list, c.file), -1) << c.name;
  }
  WavCueList empty;
  kivotest::StartPrintLogCapture();
  empty.print();
  EXPECT_EQ(kivotest::StopPrintLogCapture(), "No cues in file...\n");
  ostrel::MemoryFile sink;
  // With no cues the write fails before a single byte reaches the sink.
  EXPECT_EQ(empty.writeCues(sink), -1);
  EXPECT_EQ(sink.getSize(), 0u);
}

TEST(WavCueListTest, WritesToACFileAsToASink) {
  WavCueList list;
  list.addLabel("one", 1);
  list.addLabel("two", 2);
  ostrel::MemoryFile sink;
  ASSERT_EQ(list.writeCues(sink), 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(list.writeCues(file), 0);
  // C requires a reposition between writing and reading the same stream, and the read must start
  // at the first byte.
  std::rewind(file);
  // One byte of room to spare, so that a file longer than the sink's output shows up in the count
  // fread returns.
  Bytes from_file(sink.getSize() + 1);
  EXPECT_EQ(std::fread(from_file.data(), 1, from_file.size(), file), sink.getSize());
  std::fclose(file);
  from_file.resize(sink.getSize());
  EXPECT_EQ(from_file, Bytes(sink.getData(), sink.getData() + sink.getSize()));
}

}  // namespace
