/*
 * Reads zip archives from a file or from a private copy of a memory block and hands out streams
 * over their stored, uncompressed entries. Loading works backwards: it finds the end record near
 * the end of the archive, takes the directory offset from it, and fills a map from name to central
 * header. Opening looks the name up there, follows the header to the local one to learn where the
 * data begins, and checks range and CRC before returning a stream. Archive bytes are fetched here
 * through one bounds-checked read, whichever source is in use. Failures are logged and answered
 * with false or null.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/zip_reader.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/path/file_path.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/byte_cursor.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/normalize_resource_path.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/zip_file_entry.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/zip_resource_stream.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {
namespace {

constexpr uint32_t kEndOfCentralDirSignature = 0x06054b50;
constexpr uint32_t kCentralDirHeaderSignature = 0x02014b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
// The end record without its comment, and the most it can sit before the end
// of the archive (its comment is at most 65535 bytes long).
constexpr uint64_t kEndRecordBytes = 22;
constexpr uint64_t kEndRecordSearchSpan = kEndRecordBytes + 0xFFFF;
// The fixed part of a local header; the name and the extra field follow it.
constexpr uint64_t kLocalHeaderBytes = 30;

}  // namespace

// Holds one archive at a time: a load is refused while loaded_ is set, and close clears it.
class ZipReader::Impl {
 public:
  // Closes the file and frees the copy. Streams from open point into one or the other, so they
  // must not be read after this.
  ~Impl() { close(); }

  bool loadFromFile(const std::string& path) {
    if (loaded_) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::load failed, already loaded");
      return false;
    }
    // An earlier load that failed after fopen leaves its file open with loaded_ still false, so it
    // is closed here before the handle is replaced.
    if (file_ != nullptr) fclose(file_);
    file_ = fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::load failed, file open");
      return false;
    }
    // A failed seek or tell counts as size 0, which the search for the end record then refuses.
    const off_t end = fseeko(file_, 0, SEEK_END) == 0 ? ftello(file_) : -1;
    totalSize_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    isFile_ = true;
    // Drops bytes left by an earlier memory load that failed.
    copy_.clear();
    return load();
  }

  bool loadFromMemory(const uint8_t* data, uint64_t size) {
    if (loaded_) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::load failed, already loaded");
      return false;
    }
    if (data == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::load failed, data is null");
      return false;
    }
    // Copies the block, so the caller may free it as soon as this returns.
    copy_.assign(data, data + size);
    totalSize_ = size;
    isFile_ = false;
    return load();
  }

  bool isLoaded() const { return loaded_; }

  // A folder is stored with a trailing slash, so "sounds" is also tried as "sounds/". open makes
  // no such second try.
  bool contains(const std::string& name) const {
    const std::string n = normalizeResourcePath(name);
    return nameMap_.count(n) > 0 || nameMap_.count(n + "/") > 0;
  }

  // The checks run in a fixed order and the first failure decides the message: a compressed entry
  // is reported as such even when its name ends in a slash.
  std::unique_ptr<IResourceStream> open(const std::string& name) {
    if (!loaded_) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::open failed, not load");
      return nullptr;
    }
    const auto found = nameMap_.find(normalizeResourcePath(name));
    if (found == nameMap_.end()) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::open failed, can't find: %s", name.c_str());
      return nullptr;
    }
    if (found->second.compressionMethod != 0) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::open failed, compress not support");
      return nullptr;
    }
    if (!name.empty() && name.back() == '/') {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::open failed, can't open folder");
      return nullptr;
    }
    // The start of the data can only be worked out from the local header, whose extra field may
    // differ in length from the one in the directory.
    std::shared_ptr<ZipFileEntry> entry = readLocalFileHeader(found->second.localHeaderOffset);
    if (entry == nullptr) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::open failed, bad local header: %s", name.c_str());
      return nullptr;
    }
    // A writer streaming to a pipe leaves zeros in the local header and puts
    // the sizes and CRC in a data descriptor behind the data; the central
    // directory always holds them.
    entry->crc32 = found->second.crc32;
    entry->compressedSize = found->second.compressedSize;
    entry->uncompressedSize = found->second.uncompressedSize;
    // Must come before the CRC, which reads the data. Both terms are added in 64 bits, so a
    // claimed size of 0x7FFFFFFF cannot wrap round to a small sum.
    if (entry->dataOffset + entry->uncompressedSize > totalSize_) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::open failed, entry data out of range: %s", name.c_str());
      return nullptr;
    }
    auto stream = std::make_unique<ZipResourceStream>(entry);
    // Reads the whole entry, so opening takes time in proportion to its size.
    const uint32_t crc = stream->computeCrc();
    if (crc != entry->crc32) {
      log_printf(OSTREL_LOG_ERROR, "crc check failed, crc %x, header crc %x", crc, entry->crc32);
      return nullptr;
    }
    return stream;
  }

  // Appends to names without clearing it, in no particular order; folder entries are included.
  void getFileNames(std::vector<std::string>& names) const {
    for (const auto& item : nameMap_) names.push_back(item.first);
  }

  bool close() {
    if (file_ != nullptr) {
      fclose(file_);
      file_ = nullptr;
    }
    copy_.clear();
    // clear alone would keep the memory of the copy allocated.
    copy_.shrink_to_fit();
    loaded_ = false;
    return true;
  }

 private:
  // Reads count bytes at offset from the file or the copy; false when they
  // do not all lie within the archive.
  bool readAt(uint64_t offset, uint64_t count, std::vector<uint8_t>& out) const {
    // Written as a subtraction because offset + count could overflow. In a 290-byte archive,
    // offset 290 with count 0 passes and with count 1 fails.
    if (offset > totalSize_ || count > totalSize_ - offset) return false;
    if (!isFile_) {
      out.assign(copy_.begin() + static_cast<ptrdiff_t>(offset),
                 copy_.begin() + static_cast<ptrdiff_t>(offset + count));
      return true;
    }
    // The check above has limited count to the archive's size, so a false length cannot ask for a
    // larger buffer.
    out.resize(count);
    return file_ != nullptr && fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           fread(out.data(), 1, count, file_) == count;
  }

  // Runs the steps in the order they depend on each other and sets loaded_ last, so after any
  // failure open still refuses and another load may be tried.
  bool load() {
    uint64_t endRecord = 0;
    if (!findCentralDirEnd(endRecord)) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::load failed, can not search central dir end");
      return false;
    }
    if (!readCentralDirEnd(endRecord)) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::load failed, can not search central dir end");
      return false;
    }
    // The directory lies before the end record.
    if (centralDirOffset_ > endRecord + 4) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::load failed, check central_directory_offset: %d",
             static_cast<int>(centralDirOffset_));
      return false;
    }
    // The offset may pass the check above while lying up to 4 bytes beyond endRecord. Taking the
    // larger value then makes the range empty; without it, end - begin would wrap to a huge count.
    if (!buildCentralDirMap(centralDirOffset_, std::max<uint64_t>(endRecord, centralDirOffset_))) {
      log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::load failed, when build central dir map");
      return false;
    }
    loaded_ = true;
    return true;
  }

  // The last end-of-central-directory signature at which a whole end record
  // fits, within the span the format allows.
  bool findCentralDirEnd(uint64_t& position) const {
    // Also keeps the subtraction in the loop below from wrapping. For an archive of 70000 bytes
    // the search starts at 70000 - 65557 = 4443.
    if (totalSize_ < kEndRecordBytes) return false;
    const uint64_t start = totalSize_ > kEndRecordSearchSpan ? totalSize_ - kEndRecordSearchSpan : 0;
    std::vector<uint8_t> tail;
    if (!readAt(start, totalSize_ - start, tail)) return false;
    // Walks backwards so that the last match wins. With a tail of 290 bytes n runs from 268 down
    // to 0, which leaves room for a whole record at each step. n is unsigned, so it is tested
    // before it is decremented.
    for (uint64_t n = tail.size() - kEndRecordBytes + 1; n-- > 0;) {
      // The top byte is cast first, since shifting an int of 128 or more by 24 would not fit in
      // its range.
      const uint32_t value = tail[n] | (tail[n + 1] << 8) | (tail[n + 2] << 16) |
                             (static_cast<uint32_t>(tail[n + 3]) << 24);
      if (value == kEndOfCentralDirSignature) {
        // n counts from the start of the tail, not of the archive.
        position = start + n;
        return true;
      }
    }
    return false;
  }

  // Takes the 22 bytes in the order of the format. The signature is read only to step over it, as
  // findCentralDirEnd has already matched it.
  bool readCentralDirEnd(uint64_t position) {
    std::vector<uint8_t> record;
    if (!readAt(position, kEndRecordBytes, record)) return false;
    ByteCursor cursor(record);
    uint32_t signature = 0;
    return cursor.readUInt32(signature) && cursor.readUInt16(diskNumber_) &&
           cursor.readUInt16(centralDirDisk_) && cursor.readUInt16(entriesOnThisDisk_) &&
           cursor.readUInt16(totalEntries_) && cursor.readUInt32(centralDirSize_) &&
           cursor.readUInt32(centralDirOffset_) && cursor.readUInt16(commentLength_);
  }

  // Walks as many headers as the end record claims. A claim of 3 over two headers fails, because
  // the third signature is read past the end of the directory bytes. Clearing first removes the
  // names of an earlier archive.
  bool buildCentralDirMap(uint64_t begin, uint64_t end) {
    nameMap_.clear();
    std::vector<uint8_t> directory;
    if (!readAt(begin, end - begin, directory)) return false;
    ByteCursor cursor(directory);
    for (uint32_t i = 0; i < entriesOnThisDisk_; ++i) {
      uint32_t signature = 0;
      if (!cursor.readUInt32(signature) || signature != kCentralDirHeaderSignature) return false;
      tagZipCentralDirInfo info;
      std::string name;
      if (!readCentralDirInfo(cursor, info, name)) return false;
      // Names are only ever looked up, never extracted, but a name that
      // climbs out of a folder or is rooted has no place in a resource
      // archive and could be mistaken for a file outside it.
      if (leavesBaseFolder(name)) {
        log_printf(OSTREL_LOG_ERROR, "ZipReader::Impl::load skipped entry outside the archive: %s", name.c_str());
        // The whole header has been consumed by now, so the cursor already stands at the next one.
        continue;
      }
      // When a name occurs twice, the later header replaces the earlier.
      nameMap_[name] = info;
    }
    return true;
  }

  // The order of the reads is the layout of the format, and the lengths must be known before the
  // name and the skip. An entry a.wav without extra field or comment takes 46 + 5 = 51 bytes,
  // signature included.
  static bool readCentralDirInfo(ByteCursor& cursor, tagZipCentralDirInfo& info,
                                 std::string& name) {
    return cursor.readUInt16(info.versionMadeBy) && cursor.readUInt16(info.versionNeeded) &&
           cursor.readUInt16(info.flags) && cursor.readUInt16(info.compressionMethod) &&
           cursor.readUInt32(info.lastModTimeDate) && cursor.readUInt32(info.crc32) &&
           cursor.readUInt32(info.compressedSize) && cursor.readUInt32(info.uncompressedSize) &&
           cursor.readUInt16(info.fileNameLength) && cursor.readUInt16(info.extraFieldLength) &&
           cursor.readUInt16(info.fileCommentLength) && cursor.readUInt16(info.diskNumberStart) &&
           cursor.readUInt16(info.internalAttributes) &&
           cursor.readUInt32(info.externalAttributes) &&
           cursor.readUInt32(info.localHeaderOffset) &&
           cursor.readString(info.fileNameLength, name) &&
           cursor.skip(uint64_t{info.extraFieldLength} + info.fileCommentLength);
  }

  // Answers null when the signature is wrong or when header, name or start of data lie outside the
  // archive. The CRC and sizes read here may be zeros; open replaces them.
  std::shared_ptr<ZipFileEntry> readLocalFileHeader(uint64_t offset) const {
    std::vector<uint8_t> header;
    if (!readAt(offset, kLocalHeaderBytes, header)) return nullptr;
    auto entry = std::make_shared<ZipFileEntry>();
    ByteCursor fixed(header);
    uint32_t signature = 0;
    if (!fixed.readUInt32(signature) || signature != kLocalHeaderSignature ||
        !fixed.readUInt16(entry->versionNeeded) || !fixed.readUInt16(entry->flags) ||
        !fixed.readUInt16(entry->compressionMethod) || !fixed.readUInt32(entry->lastModTimeDate) ||
        !fixed.readUInt32(entry->crc32) || !fixed.readUInt32(entry->compressedSize) ||
        !fixed.readUInt32(entry->uncompressedSize) || !fixed.readUInt16(entry->fileNameLength) ||
        !fixed.readUInt16(entry->extraFieldLength)) {
      return nullptr;
    }
    std::vector<uint8_t> name;
    if (!readAt(offset + kLocalHeaderBytes, entry->fileNameLength, name)) return nullptr;
    entry->fileName.assign(name.begin(), name.end());
    // For a.wav at offset 0 without an extra field this is 30 + 5 = 35.
    const uint64_t dataOffset =
        offset + kLocalHeaderBytes + entry->fileNameLength + entry->extraFieldLength;
    // Equality is allowed, since an empty entry may begin exactly at the end.
    if (dataOffset > totalSize_) return nullptr;
    // Borrowed pointers: they stay good until close, because no other load can replace the file or
    // the copy while loaded_ is set.
    entry->file = file_;
    entry->copy = copy_.data();
    entry->isFile = isFile_;
    entry->dataOffset = dataOffset;
    return entry;
  }

  std::vector<uint8_t> copy_;
  uint16_t diskNumber_ = 0;
  uint16_t centralDirDisk_ = 0;
  uint16_t entriesOnThisDisk_ = 0;
  uint16_t totalEntries_ = 0;
  uint32_t centralDirSize_ = 0;
  uint32_t centralDirOffset_ = 0;
  uint16_t commentLength_ = 0;
  // Keyed by the name as the archive stores it, with the trailing slash of folders.
  std::unordered_map<std::string, tagZipCentralDirInfo> nameMap_;
  FILE* file_ = nullptr;
  bool isFile_ = false;
  bool loaded_ = false;
  // The limit against which reads and entry ranges are checked, for a file and a copy alike.
  uint64_t totalSize_ = 0;
};

ZipReader::ZipReader() : impl_(std::make_shared<Impl>()) {}

bool ZipReader::loadFromFile(std::string path) { return impl_->loadFromFile(path); }

bool ZipReader::loadFromMemory(const uint8_t* data, uint64_t size) {
  return impl_->loadFromMemory(data, size);
}

bool ZipReader::isLoaded() const { return impl_->isLoaded(); }

bool ZipReader::contains(std::string name) const { return impl_->contains(name); }

std::unique_ptr<IResourceStream> ZipReader::open(std::string name) { return impl_->open(name); }

void ZipReader::getFileNames(std::vector<std::string>& names) const {
  impl_->getFileNames(names);
}

bool ZipReader::close() { return impl_->close(); }

}  // namespace ostrel
