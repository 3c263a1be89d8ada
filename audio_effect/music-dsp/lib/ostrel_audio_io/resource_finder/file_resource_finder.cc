/*
 * Looks up resources by name, first in the loaded zip archives and then in the search folders, and
 * opens what it finds as a byte stream or an audio source. Public methods take the lock and leave
 * the lookup to the Locked helpers, which expect it to be held already. Both lists are searched in
 * the order they were filled, so an earlier entry hides a later one of the same name. An empty
 * path stands for "not found" between the disk lookup and its callers.
 */
#include "audio_effect/music-dsp/lib/ostrel_audio_io/resource_finder/file_resource_finder.h"

#include <sys/types.h>

#include <algorithm>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/path/file_path.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/stream/normalize_resource_path.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

// A failed open leaves file_ null, which the other methods test before using it.
FileResourceFinder::FileStream::FileStream(const std::string& path)
    : file_(fopen(path.c_str(), "rb")), path_(path) {}

FileResourceFinder::FileStream::~FileStream() { close(); }

uint64_t FileResourceFinder::FileStream::read(void* buffer, uint64_t count) {
  if (file_ == nullptr || buffer == nullptr) return 0;
  return fread(buffer, 1, count, file_);
}

int32_t FileResourceFinder::FileStream::seek(int64_t offset, int32_t whence) {
  if (file_ == nullptr) return -1;
  // Values other than 1 and 2 count from the start of the file.
  const int origin = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
  return fseeko(file_, static_cast<off_t>(offset), origin);
}

int64_t FileResourceFinder::FileStream::tell() {
  return file_ == nullptr ? -1 : static_cast<int64_t>(ftello(file_));
}

uint64_t FileResourceFinder::FileStream::size() {
  if (file_ == nullptr) return 0;
  // The length is found by moving to the end and back: at position 100 of a 300-byte file the
  // answer is 300 and the next read still starts at 100.
  const off_t here = ftello(file_);
  if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(file_);
  fseeko(file_, here, SEEK_SET);
  return end > 0 ? static_cast<uint64_t>(end) : 0;
}

void FileResourceFinder::FileStream::close() {
  // The destructor closes too, so an explicit close must not lead to a second fclose.
  if (closed_) return;
  closed_ = true;
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
}

FileResourceFinder& FileResourceFinder::getInstance() {
  // The language makes this initialisation happen once even when threads race to the first call.
  static FileResourceFinder finder;
  return finder;
}

FileResourceFinder::FileResourceFinder() { reset(); }

void FileResourceFinder::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  searchPaths_.clear();
  searchPaths_.push_back("./");
  // Streams still open on archive entries refer to these archives, so they must be gone before a
  // reset.
  archives_.clear();
}

void FileResourceFinder::addSearchPath(std::string path) {
  log_printf(OSTREL_LOG_INFO, " FileResourceFinder::addSearchPath   %s", path.c_str());
  std::lock_guard<std::mutex> guard(lock_);
  // The match is case-sensitive and applies anywhere in the path, so "Sounds.ZIP" is taken as a
  // folder.
  if (path.find(".zip") == std::string::npos) {
    if (std::find(searchPaths_.begin(), searchPaths_.end(), path) == searchPaths_.end()) {
      searchPaths_.push_back(path);
    }
    return;
  }
  auto archive = std::make_shared<ZipReader>();
  archive->loadFromFile(path);
  archives_.push_back(std::move(archive));
}

void FileResourceFinder::addZipData(const uint8_t* data, uint64_t size) {
  if (data == nullptr) return;
  auto archive = std::make_shared<ZipReader>();
  // Loading before taking the lock lets other threads go on searching meanwhile.
  archive->loadFromMemory(data, size);
  std::lock_guard<std::mutex> guard(lock_);
  archives_.push_back(std::move(archive));
}

bool FileResourceFinder::addZipDataUnlessExists(const std::string& name, const uint8_t* data,
                                                uint64_t size) {
  if (data == nullptr) return false;
  // The lock covers both the check and the add; otherwise two threads could both find the name
  // absent. The Locked helpers are required here, since std::mutex cannot be locked again by its
  // holder. A repeat call is turned away only if the block really has an entry called name.
  std::lock_guard<std::mutex> guard(lock_);
  if (existsInZipLocked(name) || !findOnDiskLocked(name).empty()) return false;
  auto archive = std::make_shared<ZipReader>();
  archive->loadFromMemory(data, size);
  archives_.push_back(std::move(archive));
  return true;
}

std::unique_ptr<IResourceStream> FileResourceFinder::openStream(const std::string& name) {
  const std::string n = normalizeResourcePath(name);
  std::string path;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& archive : archives_) {
      // Returns even when open gives null, so a later archive or a file on disk does not stand in
      // for the entry.
      if (archive->contains(n)) return archive->open(n);
    }
    path = findOnDiskLocked(name);
  }
  if (path.empty()) return nullptr;
  // The file is opened after the lock is released. If it can no longer be opened, the caller gets
  // a stream that reads 0 bytes, not null.
  return std::make_unique<FileStream>(path);
}

std::unique_ptr<FileSource> FileResourceFinder::openFileSource(const std::string& name) {
  // openStream takes the lock itself, so it must not be held here.
  std::shared_ptr<IResourceStream> stream = openStream(name);
  if (stream == nullptr) return nullptr;
  return FileSource::createFromStream(std::move(stream), "");
}

std::string FileResourceFinder::resolvePath(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  return existsInZipLocked(name) ? name : findOnDiskLocked(name);
}

bool FileResourceFinder::existsInZip(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  return existsInZipLocked(name);
}

bool FileResourceFinder::existsInZipLocked(const std::string& name) const {
  return std::any_of(archives_.begin(), archives_.end(),
                     [&name](const auto& archive) { return archive->contains(name); });
}

bool FileResourceFinder::existsOnDisk(const std::string& name) const {
  return !findOnDisk(name).empty();
}

bool FileResourceFinder::exists(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  return existsInZipLocked(name) || !findOnDiskLocked(name).empty();
}

std::string FileResourceFinder::findOnDisk(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  return findOnDiskLocked(name);
}

std::string FileResourceFinder::findOnDiskLocked(const std::string& name) const {
  const FilePath relative(normalizeResourcePath(name));
  // An absolute name skips the search folders, and here a directory is accepted as well as a file.
  if (relative.isAbsolute()) return relative.exists() ? relative.str() : "";
  for (const std::string& folder : searchPaths_) {
    // Built afresh for each folder, because append changes the path it is called on.
    FilePath candidate(folder);
    if (candidate.append(relative) && candidate.isFile()) return candidate.str();
  }
  return "";
}

}  // namespace ostrel
