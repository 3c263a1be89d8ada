// The records of a zip archive that the reader keeps: one central directory
// file header per entry, and the local header of an opened entry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace ostrel {

// The numeric fields of one central directory file header, in the order of
// the format; the file name is the key under which the reader stores it.
struct tagZipCentralDirInfo {
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t compressionMethod = 0;
  uint32_t lastModTimeDate = 0;  // time in the low half, date in the high half
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t fileNameLength = 0;
  uint16_t extraFieldLength = 0;
  uint16_t fileCommentLength = 0;
  uint16_t diskNumberStart = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;
};

// One opened entry, read from its local file header. It refers to the
// archive's file or memory copy without owning either.
struct ZipFileEntry {
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t compressionMethod = 0;
  uint32_t lastModTimeDate = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t fileNameLength = 0;
  uint16_t extraFieldLength = 0;
  std::string fileName;
  FILE* file = nullptr;
  const uint8_t* copy = nullptr;
  bool isFile = false;
  // Where the entry's data begins in the archive; the reader has checked
  // that dataOffset + uncompressedSize lies within the archive.
  uint64_t dataOffset = 0;
};

}  // namespace ostrel
