#include "audio_effect/src/utils/resource_pack/resource_pack.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <utility>

#include "audio_effect/src/utils/file_utils/crc32.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

using namespace pack_layout;

// Where the pack's bytes come from. A read either delivers every byte asked
// for or reports failure; it never touches bytes outside the source.
class ResourcePack::Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  virtual bool readAt(std::uint64_t offset, kivocore::span<std::uint8_t> out) = 0;
  // How many bytes the last failed readAt delivered.
  virtual std::size_t lastDelivered() const { return 0; }
  // Logs "RM file is broken!" for a structure that does not fit the pack:
  // available is how many of the bytes asked for were there, position where
  // reading them ended.
  virtual void reportBroken(std::size_t available, std::uint64_t position) = 0;
};

class ResourcePack::FileSource final : public ResourcePack::Source {
 public:
  FileSource(FileReader& reader, std::uint64_t size) : reader_(reader), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool readAt(std::uint64_t offset, kivocore::span<std::uint8_t> out) override {
    if (reader_.seek(static_cast<std::int64_t>(offset), 0) != 0) {
      lastRead_ = 0;
      return false;
    }
    lastRead_ = reader_.read(out);
    return lastRead_ == out.size();
  }
  void reportBroken(std::size_t available, std::uint64_t position) override {
    // The bytes a short read returned and where it left the file.
    log_printf(OSTREL_LOG_INFO, "%zu\n%" PRIu64, available, position);
    log_printf(OSTREL_LOG_ERROR, "RM file is broken!");
  }
  std::size_t lastDelivered() const override { return lastRead_; }

 private:
  FileReader& reader_;
  const std::uint64_t size_;
  std::size_t lastRead_ = 0;
};

class ResourcePack::MemorySource final : public ResourcePack::Source {
 public:
  explicit MemorySource(kivocore::span<const std::uint8_t> block) : block_(block) {}
  std::uint64_t size() const override { return block_.size(); }
  bool readAt(std::uint64_t offset, kivocore::span<std::uint8_t> out) override {
    if (offset > block_.size() || out.size() > block_.size() - offset) return false;
    if (!out.empty()) std::memcpy(out.data(), block_.data() + offset, out.size());
    return true;
  }
  void reportBroken(std::size_t, std::uint64_t) override {
    log_printf(OSTREL_LOG_ERROR, "RM file is broken!");
  }

 private:
  const kivocore::span<const std::uint8_t> block_;
};

// Reads the pack front to back and refuses any read that would pass its end.
class ResourcePack::Cursor {
 public:
  explicit Cursor(Source& source) : source_(source) {}
  std::uint64_t remaining() const { return source_.size() - position_; }
  bool read(kivocore::span<std::uint8_t> out) {
    if (out.size() > remaining()) {
      source_.reportBroken(static_cast<std::size_t>(remaining()), source_.size());
      position_ = source_.size();
      return false;
    }
    if (!source_.readAt(position_, out)) {
      source_.reportBroken(source_.lastDelivered(), position_ + source_.lastDelivered());
      return false;
    }
    position_ += out.size();
    return true;
  }

 private:
  Source& source_;
  std::uint64_t position_ = 0;
};

namespace {

bool IsWholeUnit(std::uint32_t length) { return length != 0 && length % kBlockBytes == 0; }

}  // namespace

ResourcePack::ResourcePack(std::string path, std::vector<std::uint8_t> memory, bool checkCrc,
                           const PackKeyMaterial& material)
    : path_(std::move(path)),
      memory_(std::move(memory)),
      checkCrc_(checkCrc),
      keyBits_(128),
      material_(material) {}

ResourcePack::~ResourcePack() = default;

std::unique_ptr<ResourcePack> ResourcePack::open(const std::string& path, bool checkCrc,
                                                 const PackKeyMaterial& material) {
  std::unique_ptr<ResourcePack> pack(new ResourcePack(path, {}, checkCrc, material));
  pack->reader_ = std::make_unique<FileReader>(path);
  pack->parseFile();
  return pack;
}

std::unique_ptr<ResourcePack> ResourcePack::openMemory(std::vector<std::uint8_t> data,
                                                       bool checkCrc,
                                                       const PackKeyMaterial& material) {
  std::unique_ptr<ResourcePack> pack(new ResourcePack({}, std::move(data), checkCrc, material));
  pack->parseMemory();
  return pack;
}

void ResourcePack::parseFile() {
  if (!reader_->isOpen()) {
    log_printf(OSTREL_LOG_ERROR, "RM file not exist!");
    return;
  }
  header_ = parse(*openSource());
}

void ResourcePack::parseMemory() {
  if (memory_.empty()) {
    log_printf(OSTREL_LOG_ERROR, "memory is not exist!");
    return;
  }
  // Both sizes are refused before anything is deciphered: the key size
  // itself is byte 24.
  if (memory_.size() < kBlockBytes) {
    log_printf(OSTREL_LOG_ERROR, "encrypt data len is less than blocksize");
    return;
  }
  if (memory_.size() < 2 * kBlockBytes) {
    log_printf(OSTREL_LOG_ERROR, "encrypt data len is less than 2*blocksize");
    return;
  }
  header_ = parse(*openSource());
}

std::unique_ptr<PackHeader> ResourcePack::parse(Source& source) {
  Cursor cursor(source);
  std::uint8_t headerBlock[kBlockBytes];
  std::uint8_t plainBlock[kBlockBytes];
  if (!cursor.read(headerBlock) || !cursor.read(plainBlock)) return nullptr;

  keyBits_ = plainBlock[kEncModeOffset - kPlainOffset] == kEncMode256 ? 256 : 128;
  const PackCipher cipher(keyBits_, material_);
  const std::vector<std::uint8_t> clear = cipher.decryptBlocks(headerBlock);
  if (std::memcmp(clear.data(), kMagic, sizeof(kMagic)) != 0) {
    log_printf(OSTREL_LOG_ERROR, "fd is not kivo core data!");
    return nullptr;
  }
  auto header = std::make_unique<PackHeader>();
  std::memcpy(header->magic.data(), clear.data(), sizeof(kMagic));
  header->version = static_cast<std::int32_t>(LoadLe32(&clear[8]));
  header->count = LoadLe32(&clear[12]);
  if (!isSupportedVersion(header->version)) {
    log_printf(OSTREL_LOG_ERROR, "the current RM is not support the new version RM file!");
    return nullptr;
  }
  header->crc = LoadLe32(&plainBlock[kCrcOffset - kPlainOffset]);
  const std::uint32_t allDataLen = LoadLe32(&plainBlock[kLengthOffset - kPlainOffset]);
  if (allDataLen != source.size()) {
    log_printf(OSTREL_LOG_ERROR, "file data length is not equal allDataLen!");
    return nullptr;
  }

  // A lying count must not reserve memory the pack cannot hold records for.
  if (header->count > cursor.remaining() / kRecordBytes) {
    source.reportBroken(static_cast<std::size_t>(cursor.remaining() % kRecordBytes),
                        source.size());
    return nullptr;
  }
  header->records.resize(header->count);
  for (std::uint32_t i = 0; i < header->count; ++i) {
    std::uint8_t block[kRecordBytes];
    if (!cursor.read(block)) return nullptr;
    const std::vector<std::uint8_t> record = cipher.decryptBlocks(block);
    PackIndexRecord& r = header->records[i];
    r.nameOffset = LoadLe32(&record[0]);
    r.nameLength = LoadLe32(&record[4]);
    r.dataOffset = LoadLe32(&record[8]);
    r.dataLength = LoadLe32(&record[12]);
    // Units are whole blocks, and every data unit lies inside the pack.
    if (!IsWholeUnit(r.nameLength) || !IsWholeUnit(r.dataLength) ||
        static_cast<std::uint64_t>(r.dataOffset) + r.dataLength > source.size()) {
      log_printf(OSTREL_LOG_ERROR, "RM index record %u is out of range!", i);
      return nullptr;
    }
  }

  // The names follow the index back to back; their offsets are not needed.
  for (std::uint32_t i = 0; i < header->count; ++i) {
    const std::uint32_t length = header->records[i].nameLength;
    if (length > cursor.remaining()) {
      log_printf(OSTREL_LOG_ERROR, "RM entry name %u is broken!", i);
      return nullptr;
    }
    std::vector<std::uint8_t> unit(length);
    if (!cursor.read(unit)) return nullptr;
    const std::optional<std::vector<std::uint8_t>> name = cipher.decrypt(unit);
    if (!name) {
      log_printf(OSTREL_LOG_ERROR, "RM entry name %u is broken!", i);
      return nullptr;
    }
    header->names.emplace(std::string(name->begin(), name->end()), i);
  }

  if (checkCrc_ && !crcMatches(source, header->crc)) {
    log_printf(OSTREL_LOG_ERROR, "crc check fail!");
    return nullptr;
  }
  return header;
}

bool ResourcePack::crcMatches(Source& source, std::uint32_t expected) const {
  Crc32Table table;
  crc32_table(table);
  std::vector<std::uint8_t> piece(kBlockBytes);
  if (!source.readAt(kHeaderOffset, piece)) return false;
  std::uint32_t crc = crc32_update(table, 0, piece);
  const std::uint64_t size = source.size();
  piece.resize(static_cast<std::size_t>(
      std::min<std::uint64_t>(kCrcChunkBytes, size - kIndexOffset)));
  for (std::uint64_t offset = kIndexOffset; offset < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - offset));
    const kivocore::span<std::uint8_t> chunk(piece.data(), n);
    if (!source.readAt(offset, chunk)) return false;
    crc = crc32_update(table, crc, chunk);
    offset += n;
  }
  return crc == expected;
}

std::optional<std::vector<std::uint8_t>> ResourcePack::readEntry(Source& source,
                                                                 const PackCipher& cipher,
                                                                 const std::string& name,
                                                                 const PackIndexRecord& record) {
  std::vector<std::uint8_t> unit(record.dataLength);
  std::optional<std::vector<std::uint8_t>> plain;
  if (source.readAt(record.dataOffset, unit)) plain = cipher.decrypt(unit);
  if (!plain) log_printf(OSTREL_LOG_ERROR, "RM entry %s is broken!", name.c_str());
  return plain;
}

std::unique_ptr<ResourcePack::Source> ResourcePack::openSource() {
  if (reader_) {
    const std::int64_t size = reader_->size();
    return std::make_unique<FileSource>(*reader_, size < 0 ? 0 : static_cast<std::uint64_t>(size));
  }
  return std::make_unique<MemorySource>(memory_);
}

std::optional<std::vector<std::uint8_t>> ResourcePack::getResource(const std::string& name) {
  if (!header_) return std::nullopt;
  const auto found = header_->names.find(name);
  if (found == header_->names.end()) return std::nullopt;
  const PackCipher cipher(keyBits_, material_);
  return readEntry(*openSource(), cipher, name, header_->records[found->second]);
}

std::vector<PackEntry> ResourcePack::getAllResources() {
  std::vector<PackEntry> entries;
  if (!header_) return entries;
  const PackCipher cipher(keyBits_, material_);
  const std::unique_ptr<Source> source = openSource();
  for (const auto& [name, index] : header_->names) {
    std::optional<std::vector<std::uint8_t>> data =
        readEntry(*source, cipher, name, header_->records[index]);
    if (data) entries.push_back({name, std::move(*data)});
  }
  return entries;
}

}  // namespace ostrel
