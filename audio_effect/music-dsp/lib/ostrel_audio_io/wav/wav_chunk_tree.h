// Index of a WAV file's top-level chunks: where the header of each chunk code
// lies in the file.
#pragma once

#include <cstdint>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/four_cc.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_byte_source.h"

class WavChunkTree {
 public:
  // More top-level chunks than any real WAV file has; a file with more is
  // refused, so a crafted one cannot make indexing quadratic.
  static constexpr size_t kMaxChunks = 4096;

  WavChunkTree() = default;
  WavChunkTree(const WavChunkTree&) = delete;
  WavChunkTree& operator=(const WavChunkTree&) = delete;

  // Indexes "RIFF" and every chunk after the "WAVE" header, up to the end of
  // the RIFF chunk: bytes behind it (an ID3v1 trailer) are not chunks. A RIFF
  // size of less than the header or past the end of the file is not used.
  // -1 when the header is missing, a chunk's size runs past the end of the
  // file, or there are too many chunks; else 0.
  int32_t build(WavByteSource& source);
  void insert(FourCC code, uint32_t position);
  // The header position of the first chunk of that code in file order, or -1.
  int64_t find(FourCC code) const;
  // The header positions of every chunk of that code, in file order.
  std::vector<uint32_t> findAll(FourCC code) const;
  // Lists the chunks through the print-log, codes in falling numeric order.
  void print() const;
  size_t size() const { return nodes_.size(); }

 private:
  // A search tree ordered by code: greater codes to the left, smaller and
  // equal ones to the right, so of equal codes the first inserted is met
  // first. Nodes live in one vector and link by index, which keeps freeing
  // and walking free of recursion however the codes fall.
  static constexpr int32_t kNone = -1;
  struct Node {
    int32_t left;
    int32_t right;
    FourCC code;
    uint32_t position;
  };
  std::vector<Node> nodes_;
};
