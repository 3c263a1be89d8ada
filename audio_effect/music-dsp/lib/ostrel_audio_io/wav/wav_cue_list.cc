/*
 * Holds cue points in the order they were added, fills them from a parsed WAV file and appends
 * them to one being written. Reading takes the "cue " chunk first, because its points supply the
 * ids that the labels in the adtl lists refer to. Writing builds both chunks in one buffer before
 * it touches the file, so a list that cannot be written leaves the file as it was. How many points
 * are written is governed by count_, which addLabel and readCues set and addCue leaves alone.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_cue_list.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/sink/file_io.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_cursor.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace {

constexpr uint32_t kCuePointBytes = 24;

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutCode(std::vector<uint8_t>& out, FourCC code) {
  out.insert(out.end(), code.bytes, code.bytes + 4);
}

// Size including the pad byte: 3 becomes 4, and 4 stays 4.
uint32_t RoundUpToEven(uint32_t n) { return n + (n & 1u); }

}  // namespace

void WavCueList::addCue(uint32_t cueId, uint32_t position) {
  WavCuePoint point;
  point.cueId = cueId;
  point.position = position;
  points_.push_back(std::move(point));
}

void WavCueList::addLabel(const char* text, uint32_t position) {
  WavCuePoint point;
  point.cueId = count_ + 1;
  point.position = position;
  point.hasLabel = true;
  point.label = text != nullptr ? text : "";
  // "Hi" takes 2 + 1 = 3 bytes, rounded up to 4. The sub-chunk's code, size and id add 12 more, so
  // a first label moves listSize_ from 4 to 20.
  point.textSize = RoundUpToEven(static_cast<uint32_t>(point.label.size()) + 1);
  listSize_ += point.textSize + 12;
  ++count_;
  points_.push_back(std::move(point));
}

// Linear search in the order of adding. The pointer survives later additions because push_back on
// a deque moves no element.
const WavCuePoint* WavCueList::findCue(uint32_t cueId) const {
  for (const WavCuePoint& point : points_) {
    if (point.cueId == cueId) return &point;
  }
  return nullptr;
}

int32_t WavCueList::readCues(const WavChunkTree& chunks, WavByteSource& source) {
  const int64_t cue_at = chunks.find(kCueCode);
  if (cue_at < 0) return -1;
  WavCursor cue(source, static_cast<uint64_t>(cue_at), source.size());
  FourCC code;
  uint32_t cue_size, count;
  if (!cue.readFourCC(&code) || !cue.readU32(&cue_size) || !cue.readU32(&count)) return -1;
  // The points must lie inside both the chunk and the file.
  const uint64_t in_chunk = cue_size >= 4 ? cue_size - 4u : 0;
  const uint64_t available = std::min<uint64_t>(in_chunk, cue.remaining());
  // Two points need 48 bytes, so cue_size must be at least 52. The product is taken in 64 bits,
  // since a large count would wrap in 32 bits and pass the check.
  if (static_cast<uint64_t>(count) * kCuePointBytes > available) return -1;
  count_ = count;
  // Labels name their point by id; the first point of an id takes the label.
  std::unordered_map<uint32_t, size_t> first_of_id;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id, position;
    // Id and position take 8 of the 24 bytes; the other 16 are passed over.
    if (!cue.readU32(&id) || !cue.readU32(&position) || !cue.skip(kCuePointBytes - 8)) return -1;
    // The index is taken before addCue appends, so it names the new point even when the list
    // already held some. emplace leaves an id that is already present unchanged.
    first_of_id.emplace(id, points_.size());
    addCue(id, position);
  }

  // Labels sit in a LIST chunk of type "adtl"; other LIST chunks ("INFO")
  // may come before or after it.
  bool found_labels = false;
  for (const uint32_t list_at : chunks.findAll(kListCode)) {
    WavCursor list(source, list_at, source.size());
    uint32_t list_size;
    FourCC list_type;
    if (!list.readFourCC(&code) || !list.readU32(&list_size) || !list.readFourCC(&list_type)) {
      return -1;
    }
    if (list_type != kAdtlCode) continue;
    if (points_.empty()) return -1;
    found_labels = true;
    // The list's data ends at list_at + 8 + list_size. The walk stops one byte earlier, so that a
    // single leftover byte is not read as another sub-chunk: a list at 100 with size 20 has data
    // up to 128 and a walk_end of 127.
    if (readLabels(list, static_cast<uint64_t>(list_at) + list_size + 7, first_of_id) != 0) return -1;
  }
  return found_labels ? 0 : -1;
}

// Each sub-chunk starts with its code, size and point id. One whose id matches no point is still
// read to its end, to keep the cursor aligned, and then dropped. A code other than the two handled
// here ends the walk with -1.
int32_t WavCueList::readLabels(WavCursor& list, uint64_t walk_end,
                               const std::unordered_map<uint32_t, size_t>& first_of_id) {
  // Sub-chunks follow until less than one byte of the chunk's data is left.
  char text[kMaxTextBytes];
  FourCC code;
  while (list.position() < walk_end) {
    uint32_t sub_size, id;
    if (!list.readFourCC(&code) || !list.readU32(&sub_size) || !list.readU32(&id)) return -1;
    const auto found = first_of_id.find(id);
    WavCuePoint* point = found != first_of_id.end() ? &points_[found->second] : nullptr;
    uint32_t text_bytes;
    if (code == kLtxtCode) {
      uint32_t sample_length;
      FourCC purpose;
      // The 20 bytes are the id already read, the sample length, the purpose and 8 bytes passed
      // over. The check also keeps the subtraction below from wrapping.
      if (sub_size < 20 || !list.readU32(&sample_length) || !list.readFourCC(&purpose) ||
          !list.skip(8)) {
        return -1;
      }
      text_bytes = sub_size - 20;
      if (purpose == kRgnCode && point != nullptr) point->region = true;
    } else if (code == kLablCode) {
      if (sub_size < 4) return -1;
      text_bytes = sub_size - 4;
    } else {
      return -1;
    }
    // At least 4 was taken off sub_size, so rounding up cannot wrap. A text of 1024 bytes just
    // fits the buffer; one of 1025 is refused.
    if (RoundUpToEven(text_bytes) > kMaxTextBytes) return -1;
    if (!list.readBytes({reinterpret_cast<uint8_t*>(text), text_bytes})) return -1;
    // The pad byte of an odd text may be missing at the very end of a file.
    if ((text_bytes & 1u) != 0 && list.remaining() > 0) list.skip(1);
    if (code == kLablCode && text_bytes != 0 && point != nullptr) {
      point->hasLabel = true;
      // The text may come without a zero byte, hence the bound on its length. A later label for
      // the same point replaces an earlier one, and textSize follows the text that is kept.
      point->label.assign(text, strnlen(text, text_bytes));
      point->textSize = RoundUpToEven(static_cast<uint32_t>(point->label.size()) + 1);
    }
  }
  return 0;
}

std::vector<uint8_t> WavCueList::serialize() const {
  // Points added through addCue alone leave count_ at 0 and so give an empty result.
  if (points_.size() < count_ || count_ == 0) return {};
  std::vector<uint8_t> out;
  PutCode(out, kCueCode);
  PutU32(out, kCuePointBytes * count_ + 4);
  PutU32(out, count_);
  for (uint32_t i = 0; i < count_; ++i) {
    const WavCuePoint& point = points_[i];
    PutU32(out, point.cueId);
    PutU32(out, point.position);
    PutCode(out, kDataCode);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, point.position);
  }
  const size_t list_start = out.size();
  PutCode(out, kListCode);
  PutU32(out, 0);  // filled in below
  PutCode(out, kAdtlCode);
  for (uint32_t i = 0; i < count_; ++i) {
    const WavCuePoint& point = points_[i];
    PutCode(out, kLablCode);
    // The size covers the id and the padded text, so "Hi" gives 4 + 4 = 8.
    PutU32(out, point.textSize + 4);
    PutU32(out, point.cueId);
    const size_t text_at = out.size();
    // Growing with zeros supplies both the terminator and the pad byte.
    out.resize(text_at + point.textSize, 0);
    std::memcpy(out.data() + text_at, point.label.data(),
                std::min<size_t>(point.label.size(), point.textSize));
  }
  // The LIST size counts what was written, so a point without a label among
  // the first `count` cannot leave it inconsistent.
  const uint32_t list_size = static_cast<uint32_t>(out.size() - list_start - 8);
  for (int i = 0; i < 4; ++i) out[list_start + 4 + i] = static_cast<uint8_t>(list_size >> (8 * i));
  return out;
}

int32_t WavCueList::writeCues(std::FILE* file) const {
  const std::vector<uint8_t> bytes = serialize();
  if (bytes.empty() || file == nullptr) return -1;
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  // The buffer is passed as one item, so fwrite answers 1 only when every byte was taken.
  return std::fwrite(bytes.data(), bytes.size(), 1, file) == 1 ? 0 : -1;
}

int32_t WavCueList::writeCues(ostrel::FileIO& sink) const {
  const std::vector<uint8_t> bytes = serialize();
  if (bytes.empty()) return -1;
  if (sink.seek(0, 2) != 0) return -1;
  return sink.write(bytes) > 0 ? 0 : -1;
}

void WavCueList::print() const {
  if (points_.empty()) {
    log_printf(OSTREL_LOG_INFO, "No cues in file...");
    return;
  }
  for (const WavCuePoint& point : points_) {
    log_printf(OSTREL_LOG_INFO, "CueId:\t%u", point.cueId);
    log_printf(OSTREL_LOG_INFO, "Position:\t%u", point.position);
    if (point.hasLabel) {
      log_printf(OSTREL_LOG_INFO, "Label:\t%s\n", point.label.c_str());
    } else {
      log_printf(OSTREL_LOG_INFO, "No label\n");
    }
  }
}
