/*
 * Serves a file on disk through C stdio. The constructor opens and measures it; read, seek and
 * tell check file_ first, so after a failed open or a close they answer fixed defaults.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/decoder/file_stream.h"

#include <sys/types.h>

namespace ostrel {

FileStream::FileStream(const std::string& path) : path_(path) {
  file_ = fopen(path.c_str(), "rb");
  if (file_ == nullptr) return;
  if (fseeko(file_, 0, SEEK_END) == 0) {
    const off_t end = ftello(file_);
    size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
  }
  // Measuring left the position at the end, where the first read would return 0.
  fseeko(file_, 0, SEEK_SET);
}

FileStream::~FileStream() { close(); }

uint64_t FileStream::read(void* buffer, uint64_t count) {
  if (file_ == nullptr || buffer == nullptr) return 0;
  // Items of one byte make the answer of fread a byte count.
  return fread(buffer, 1, count, file_);
}

int32_t FileStream::seek(int64_t offset, int32_t whence) {
  if (file_ == nullptr) return -1;
  const int origin = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  return fseeko(file_, static_cast<off_t>(offset), origin);
}

int64_t FileStream::tell() { return file_ == nullptr ? 0 : static_cast<int64_t>(ftello(file_)); }

void FileStream::close() {
  // Clearing file_ lets the destructor follow an explicit close without a second fclose.
  if (file_ != nullptr) {
    fclose(file_);
    file_ = nullptr;
  }
}

}  // namespace ostrel
