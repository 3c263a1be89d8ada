/*
 * Walks the chunk headers of a RIFF/WAVE file once and records where each starts, without reading
 * the chunks' contents. build() moves a cursor from header to header and hands each to insert(),
 * with RIFF as the root; lookups then use only the stored nodes. build() does not clear earlier
 * nodes, so use one object per file, and after a -1 the chunks met so far may remain.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_chunk_tree.h"

#include <cstdio>
#include <limits>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_cursor.h"
#include "audio_effect/src/utils/print_log/print_log.h"

int32_t WavChunkTree::build(WavByteSource& source) {
  const uint64_t file_size = source.size();
  WavCursor cursor(source, 0, file_size);
  FourCC riff, wave;
  uint32_t riff_size;
  if (!cursor.readFourCC(&riff) || !cursor.readU32(&riff_size) || !cursor.readFourCC(&wave) ||
      riff != kRiffCode || wave != kWaveCode) {
    return -1;
  }
  insert(kRiffCode, 0);
  // Widened first, so that a size near 4 GiB does not wrap when the 8 header bytes are added.
  const uint64_t riff_end = static_cast<uint64_t>(riff_size) + 8;
  const uint64_t end = riff_size >= 4 && riff_end <= file_size ? riff_end : file_size;
  while (cursor.position() < end) {
    const uint64_t position = cursor.position();
    FourCC code;
    uint32_t chunk_size;
    // Fewer bytes than a chunk header at the end are trailing padding.
    if (!cursor.readFourCC(&code) || !cursor.readU32(&chunk_size)) return 0;
    // Positions are 32-bit in the index; nothing past 4 GiB is addressable.
    if (position > std::numeric_limits<uint32_t>::max()) return 0;
    if (nodes_.size() >= kMaxChunks) return -1;
    insert(code, static_cast<uint32_t>(position));
    // Chunks start on even offsets, so a size of 9 takes 10 bytes. In 64 bits the largest odd size
    // does not wrap to 0.
    const uint64_t padded = static_cast<uint64_t>(chunk_size) + (chunk_size & 1u);
    // Measured from the header's position rather than its end, which lets the
    // last chunk be up to a header's length short, as some writers leave it.
    if (position + padded > file_size) return -1;
    // A last chunk that ends short stays indexed and ends the walk. At position 36 with 10 bytes
    // in a file of 50, the check above passes at 46, but the data would end at 54.
    if (!cursor.skip(padded)) return 0;
  }
  return 0;
}

void WavChunkTree::insert(FourCC code, uint32_t position) {
  const int32_t index = static_cast<int32_t>(nodes_.size());
  nodes_.push_back({kNone, kNone, code, position});
  if (index == 0) return;
  int32_t at = 0;
  for (;;) {
    // These references into the vector hold only because the new node was appended before the
    // loop.
    Node& node = nodes_[at];
    int32_t& link = code > node.code ? node.left : node.right;
    if (link == kNone) {
      link = index;
      return;
    }
    at = link;
  }
}

std::vector<uint32_t> WavChunkTree::findAll(FourCC code) const {
  std::vector<uint32_t> positions;
  // Nodes are stored in insertion order, so a plain scan gives file order without following links.
  for (const Node& node : nodes_) {
    if (node.code == code) positions.push_back(node.position);
  }
  return positions;
}

int64_t WavChunkTree::find(FourCC code) const {
  int32_t at = nodes_.empty() ? kNone : 0;
  while (at != kNone) {
    const Node& node = nodes_[at];
    if (node.code == code) return node.position;
    // Must choose sides just as insert() does, or chunks that are present would be missed.
    at = code > node.code ? node.left : node.right;
  }
  return -1;
}

void WavChunkTree::print() const {
  if (nodes_.empty()) {
    log_printf(OSTREL_LOG_INFO, "Tree is empty...");
    return;
  }
  log_printf(OSTREL_LOG_INFO, "Chunks found;");
  // In order: left subtree, node, right subtree.
  std::vector<int32_t> stack;
  // The stack holds nodes whose left side is being visited, which takes the place of recursion.
  int32_t at = 0;
  while (at != kNone || !stack.empty()) {
    while (at != kNone) {
      stack.push_back(at);
      at = nodes_[at].left;
    }
    const Node& node = nodes_[stack.back()];
    stack.pop_back();
    log_printf(OSTREL_LOG_INFO, "%c%c%c%c\t%u", node.code.bytes[0], node.code.bytes[1], node.code.bytes[2],
                node.code.bytes[3], node.position);
    at = node.right;
  }
}
