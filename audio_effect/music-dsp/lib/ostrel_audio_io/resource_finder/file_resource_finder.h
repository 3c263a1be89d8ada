// The resource finder: an ordered list of zip archives (files or blocks of
// memory) searched first, then an ordered list of folders on disk. One
// process-wide instance serves the library; one lock guards both lists, so
// threads may add archives while others search.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/resource_finder/i_resource_finder.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/zip/zip_reader.h"

namespace ostrel {

// Streams opened on archive entries refer to the archive without owning it:
// they must not outlive the finder that opened them.
class FileResourceFinder : public IResourceFinder {
 public:
  // A file found on disk, opened for reading ("rb"). When the open fails,
  // reads give 0 bytes and seek, tell and size answer -1 (size 0).
  class FileStream : public IResourceStream {
   public:
    explicit FileStream(const std::string& path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::string getPath() override { return path_; }
    uint64_t read(void* buffer, uint64_t count) override;
    int32_t seek(int64_t offset, int32_t whence) override;
    int64_t tell() override;
    // Measured now, the position kept.
    uint64_t size() override;
    void close() override;

   private:
    FILE* file_ = nullptr;
    std::string path_;
    bool closed_ = false;
  };

  static FileResourceFinder& getInstance();

  // Searches "./" and no archive.
  FileResourceFinder();
  FileResourceFinder(const FileResourceFinder&) = delete;
  FileResourceFinder& operator=(const FileResourceFinder&) = delete;

  void reset();

  // A path containing ".zip" is loaded as an archive (and kept even when the
  // load fails); anything else is a folder, added once.
  void addSearchPath(std::string path) override;
  // Copies the archive; a null block does nothing.
  void addZipData(const uint8_t* data, uint64_t size) override;
  // Adds the archive only when no archive or folder holds the name yet, as
  // one step, so two threads registering the same archive add it once.
  // True when it was added.
  bool addZipDataUnlessExists(const std::string& name, const uint8_t* data, uint64_t size);
  // Not guarded: read it only while no thread adds folders.
  const std::vector<std::string>& getSearchPaths() const override { return searchPaths_; }
  // The first archive that holds the name decides (also when its entry
  // cannot be opened); otherwise the file on disk; null when none.
  std::unique_ptr<IResourceStream> openStream(const std::string& name) override;
  // The decoder is chosen by content alone.
  std::unique_ptr<FileSource> openFileSource(const std::string& name) override;
  // The name itself when an archive holds it, else the path found on disk,
  // else "".
  std::string resolvePath(const std::string& name) override;

  bool existsInZip(const std::string& name) const;
  bool existsOnDisk(const std::string& name) const;
  bool exists(const std::string& name) const;
  // An absolute name that exists (file or folder), or the first search
  // folder holding it as a regular file; "" otherwise.
  std::string findOnDisk(const std::string& name) const;

 private:
  bool existsInZipLocked(const std::string& name) const;
  std::string findOnDiskLocked(const std::string& name) const;

  mutable std::mutex lock_;
  std::vector<std::string> searchPaths_;
  std::vector<std::shared_ptr<ZipReader>> archives_;
};

}  // namespace ostrel
