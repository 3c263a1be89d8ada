/*
 * Decodes Ogg Vorbis through libvorbisfile, which pulls its bytes from a resource stream by way of
 * the callbacks in State. Opening fixes the channel count, rate, length and channel order; reading
 * then interleaves the decoded planes into the caller's buffer, and seeking moves by frame. The
 * stream is borrowed: it is held as a raw pointer and must stay alive while the reader is open.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/vorbis_file_reader.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace ostrel {

// The stream seen through a window of its first `limit` bytes.
struct VorbisFileReader::State {
  OggVorbis_File file{};
  bool open = false;
  IResourceStream* stream = nullptr;
  uint64_t limit = 0;
  uint64_t position = 0;

  static size_t read(void* buffer, size_t size, size_t count, void* user) {
    State* s = static_cast<State*>(user);
    if (size == 0) return 0;
    const uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(size) * count, s->limit - s->position);
    // Repositions the stream before each read, so the window's own position counts even if
    // something else has moved the stream in between.
    if (wanted == 0 || s->stream->seek(static_cast<int64_t>(s->position), 0) < 0) return 0;
    const uint64_t got = s->stream->read(buffer, wanted);
    s->position += got;
    return static_cast<size_t>(got / size);
  }

  static int seek(void* user, ogg_int64_t offset, int whence) {
    State* s = static_cast<State*>(user);
    const int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(s->position)
                         : whence == SEEK_END ? static_cast<int64_t>(s->limit)
                                              : 0;
    const int64_t target = base + offset;
    // The end of the window is a valid target, since libvorbisfile seeks there to learn the
    // length; anything beyond it fails and leaves the position unchanged.
    if (offset < -base || target < 0 || static_cast<uint64_t>(target) > s->limit) return -1;
    s->position = static_cast<uint64_t>(target);
    return 0;
  }

  // The cast to long cannot lose bits, because open refuses a window larger than LONG_MAX.
  static long tell(void* user) { return static_cast<long>(static_cast<State*>(user)->position); }
};

VorbisFileReader::VorbisFileReader() : state_(std::make_unique<State>()) {}
VorbisFileReader::~VorbisFileReader() { close(); }

bool VorbisFileReader::open(IResourceStream* stream, uint64_t bytes) {
  close();
  if (stream == nullptr || bytes == 0 || bytes > static_cast<uint64_t>(LONG_MAX)) return false;
  state_->stream = stream;
  state_->limit = bytes;
  state_->position = 0;
  // With no close callback, ov_clear leaves the stream to its owner.
  const ov_callbacks callbacks{&State::read, &State::seek, nullptr, &State::tell};
  // On failure the library releases its own state, and open is still false, so close will not call
  // ov_clear on it again.
  if (ov_open_callbacks(state_.get(), &state_->file, nullptr, 0, callbacks) != 0) return false;
  state_->open = true;
  const vorbis_info* info = ov_info(&state_->file, -1);
  const ogg_int64_t total = ov_pcm_total(&state_->file, -1);
  // Exactly one logical stream is required because the channel count and rate are stored once for
  // the whole file.
  if (info == nullptr || info->channels < 1 || info->rate < 1 || total <= 0 ||
      ov_streams(&state_->file) != 1) {
    close();
    return false;
  }
  channels_ = static_cast<uint32_t>(info->channels);
  order_ = vorbisToWavOrder(channels_);
  sampleRate_ = static_cast<uint32_t>(info->rate);
  frames_ = static_cast<uint64_t>(total);
  return true;
}

void VorbisFileReader::close() {
  if (state_->open) ov_clear(&state_->file);
  state_->open = false;
  channels_ = sampleRate_ = 0;
  frames_ = 0;
}

bool VorbisFileReader::isOpen() const { return state_->open; }

uint64_t VorbisFileReader::read(kivocore::span<float> out) {
  if (!state_->open) return 0;
  // Rounds down to whole frames: 13 floats in stereo ask for 6. The divisor is at least 1 whenever
  // the reader is open.
  const uint64_t wanted = out.size() / channels_;
  uint64_t done = 0;
  while (done < wanted) {
    float** pcm = nullptr;
    int section = 0;
    const int ask = static_cast<int>(std::min<uint64_t>(wanted - done, 4096));
    const long got = ov_read_float(&state_->file, &pcm, ask, &section);
    if (got == OV_HOLE) continue;  // a gap in the data; decoding resumes behind it
    // Zero is the end and other negative values are errors; both end the loop, and the frames
    // already decoded are still returned.
    if (got <= 0) break;
    for (long i = 0; i < got; ++i) {
      for (uint32_t c = 0; c < channels_; ++c) {
        // Output channel c takes its plane from the order table; channels past the table keep
        // their own index.
        const uint32_t from = c < order_.channels ? order_.source[c] : c;
        out[(done + static_cast<uint64_t>(i)) * channels_ + c] = pcm[from][i];
      }
    }
    done += static_cast<uint64_t>(got);
  }
  return done;
}

bool VorbisFileReader::seek(uint64_t frame) {
  // Accepts frame == frames_, the position just behind the last frame.
  return state_->open && frame <= frames_ &&
         ov_pcm_seek(&state_->file, static_cast<ogg_int64_t>(frame)) == 0;
}

}  // namespace ostrel
