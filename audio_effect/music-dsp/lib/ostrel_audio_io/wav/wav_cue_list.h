// The cue points and labels of a WAV file, as held in its "cue " chunk and its
// "LIST" chunk of type "adtl".
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_byte_source.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_chunk_tree.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_cursor.h"

namespace ostrel {
class FileIO;
}

struct WavCuePoint {
  uint32_t cueId = 0;
  uint32_t position = 0;  // in frames
  // Bytes the label takes in a "labl" chunk: its text, a zero byte, and a
  // further zero byte when that count is odd.
  uint32_t textSize = 0;
  bool hasLabel = false;
  std::string label;
  bool region = false;
};

class WavCueList {
 public:
  // Longest label text accepted from a file.
  static constexpr uint32_t kMaxTextBytes = 1024;

  WavCueList() = default;
  WavCueList(const WavCueList&) = delete;
  WavCueList& operator=(const WavCueList&) = delete;

  // A point without label; the count and the LIST size stay as they are.
  void addCue(uint32_t cueId, uint32_t position);
  // A labelled point with the next cue id (count + 1); null text is empty.
  void addLabel(const char* text, uint32_t position);
  // The first point with that id, or null. Stays valid while points are added.
  const WavCuePoint* findCue(uint32_t cueId) const;

  // Reads the "cue " chunk and the labels of every "LIST" chunk of type
  // "adtl" (other LIST chunks, such as "INFO", are passed over); -1 when the
  // cue chunk or every adtl list is missing, or one is malformed (points read
  // before that stay), else 0.
  int32_t readCues(const WavChunkTree& chunks, WavByteSource& source);
  // Append the "cue " and "LIST" chunks at the end of the file; -1 when the
  // list is empty, does not hold `count` points, or a write fails.
  int32_t writeCues(std::FILE* file) const;
  int32_t writeCues(ostrel::FileIO& sink) const;
  // Lists the points through the print-log.
  void print() const;

  bool empty() const { return points_.empty(); }
  uint32_t getCount() const { return count_; }
  uint32_t getListSize() const { return listSize_; }
  const std::deque<WavCuePoint>& getPoints() const { return points_; }

 private:
  // The sub-chunks of one adtl list, from behind its type up to walk_end.
  int32_t readLabels(WavCursor& list, uint64_t walk_end,
                     const std::unordered_map<uint32_t, size_t>& first_of_id);
  // Both chunks as they are written, or empty when they cannot be.
  std::vector<uint8_t> serialize() const;

  std::deque<WavCuePoint> points_;
  uint32_t count_ = 0;
  uint32_t listSize_ = 4;  // the "adtl" code alone
};
