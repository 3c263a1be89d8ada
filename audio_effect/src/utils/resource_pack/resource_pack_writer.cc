#include "audio_effect/src/utils/resource_pack/resource_pack_writer.h"

#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "audio_effect/src/utils/file_utils/crc32.h"
#include "audio_effect/src/utils/file_utils/file_reader.h"
#include "audio_effect/src/utils/file_utils/file_utils.h"
#include "audio_effect/src/utils/resource_pack/pack_header.h"

namespace ostrel {

using namespace pack_layout;

namespace {

kivocore::span<const std::uint8_t> TextBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads a whole file, or nothing when it cannot be read in full.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
  FileReader reader(path);
  if (!reader.isOpen()) return std::nullopt;
  const std::int64_t size = reader.size();
  std::vector<std::uint8_t> data = reader.readAll();
  if (size < 0 || data.size() != static_cast<std::uint64_t>(size)) return std::nullopt;
  return data;
}

}  // namespace

ResourcePackWriter::ResourcePackWriter(std::string folder, int version, int encMode,
                                       const PackKeyMaterial& material)
    : folder_(std::move(folder)), version_(version), encMode_(encMode), material_(material) {}

void ResourcePackWriter::listFiles(const std::string& folder, std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == "." || name == "..") continue;
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      listFiles(folder + "/" + name, files);
    } else if (it->is_regular_file(ignored)) {
      // Devices and pipes are left out: reading one could block forever.
      files.push_back(folder + "/" + name);
    }
  }
}

std::vector<std::uint8_t> ResourcePackWriter::buildImage() const {
  std::string root = folder_;
  if (!root.empty() && root.back() == '/') root.pop_back();
  std::vector<std::string> files;
  listFiles(root, files);
  if (files.empty()) return {};

  const auto count = static_cast<std::uint32_t>(files.size());
  const int keyBits = encMode_ != 0 ? 256 : 128;
  const PackCipher cipher(keyBits, material_);

  std::vector<PackIndexRecord> records(count);
  std::vector<std::vector<std::uint8_t>> nameUnits(count);
  std::vector<std::vector<std::uint8_t>> dataUnits(count);
  std::uint64_t offset = kIndexOffset + std::uint64_t{kRecordBytes} * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string name = files[i].substr(root.size() + 1);
    nameUnits[i] = cipher.encrypt(TextBytes(name));
    records[i].nameOffset = static_cast<std::uint32_t>(offset);
    records[i].nameLength = static_cast<std::uint32_t>(nameUnits[i].size());
    offset += nameUnits[i].size();
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::optional<std::vector<std::uint8_t>> data = ReadWholeFile(files[i]);
    if (!data) return {};
    dataUnits[i] = cipher.encrypt(*data);
    if (dataUnits[i].empty()) return {};
    records[i].dataOffset = static_cast<std::uint32_t>(offset);
    records[i].dataLength = static_cast<std::uint32_t>(dataUnits[i].size());
    offset += dataUnits[i].size();
    // Offsets and the total length are stored in 32 bits.
    if (offset > std::numeric_limits<std::uint32_t>::max()) return {};
  }

  std::vector<std::uint8_t> image(static_cast<std::size_t>(offset), 0);
  std::uint8_t header[kBlockBytes];
  std::memcpy(header, kMagic, sizeof(kMagic));
  StoreLe32(&header[8], static_cast<std::uint32_t>(version_));
  StoreLe32(&header[12], count);
  const std::vector<std::uint8_t> headerUnit = cipher.encryptBlocks(header);
  std::memcpy(&image[kHeaderOffset], headerUnit.data(), kBlockBytes);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t record[kRecordBytes];
    StoreLe32(&record[0], records[i].nameOffset);
    StoreLe32(&record[4], records[i].nameLength);
    StoreLe32(&record[8], records[i].dataOffset);
    StoreLe32(&record[12], records[i].dataLength);
    const std::vector<std::uint8_t> recordUnit = cipher.encryptBlocks(record);
    std::memcpy(&image[kIndexOffset + kRecordBytes * i], recordUnit.data(), kRecordBytes);
    std::memcpy(&image[records[i].nameOffset], nameUnits[i].data(), nameUnits[i].size());
    std::memcpy(&image[records[i].dataOffset], dataUnits[i].data(), dataUnits[i].size());
  }

  Crc32Table table;
  crc32_table(table);
  const kivocore::span<const std::uint8_t> all(image);
  std::uint32_t crc = crc32_update(table, 0, all.subspan(kHeaderOffset, kBlockBytes));
  crc = crc32_update(table, crc, all.subspan(kIndexOffset));
  StoreLe32(&image[kCrcOffset], crc);
  StoreLe32(&image[kLengthOffset], static_cast<std::uint32_t>(image.size()));
  // The reader takes only the value 1 as a 256-bit key, so that is what a
  // 256-bit pack stores, whatever non-zero mode asked for it.
  image[kEncModeOffset] = keyBits == 256 ? kEncMode256 : 0;
  return image;
}

bool ResourcePackWriter::write(const std::string& outPath) const {
  const std::vector<std::uint8_t> image = buildImage();
  if (image.empty()) return false;
  return write_file_with_dirs(outPath, image) == kWriteFileWritten;
}

}  // namespace ostrel
