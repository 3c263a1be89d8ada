#include "kivo_engine/src/common/model_container.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

#include "kivo_engine/src/common/block_cipher.h"
#include "kivo_engine/src/common/byte_reader.h"
#include "kivo_engine/src/common/log_message.h"
#include "kivo_engine/src/common/model_container_key.h"
#include "kivo_engine/src/common/model_pack.h"

namespace kivo {
namespace {

constexpr char kMagic[4] = {'K', 'I', 'V', 'O'};

// The first 12 header bytes hold the format identifier and the version.
constexpr uint32_t kVersionFieldsBytes = 12;

// The u64 length field that opens a current-form payload.
constexpr uint64_t kLengthFieldBytes = 8;

// How much of a file is read first: enough for the magic, any usual header,
// the length field and the first ciphertext block.
constexpr uint64_t kFileHeadBytes = 4096;

bool SetKey(bool decrypt, AesKeySchedule* schedule) {
  const ModelContainerKey key = CurrentModelContainerKey();
  return (decrypt ? AesSetDecryptKey(key.data(), 128, schedule)
                  : AesSetEncryptKey(key.data(), 128, schedule)) == 0;
}

uint8_t* Bytes(char* p) { return reinterpret_cast<uint8_t*>(p); }
const uint8_t* Bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

bool HasMagic(const char* data, uint64_t size) {
  return data != nullptr && size >= sizeof kMagic && std::memcmp(data, kMagic, sizeof kMagic) == 0;
}

int64_t ReadHeader(const void* data, int64_t size, bool log_fields) {
  ByteReader reader(data, size > 0 ? static_cast<uint64_t>(size) : 0);
  if (reader.remaining() < sizeof kMagic) {
    KIVO_LOG(kLogError) << "Buffer length for KIVO was not enough.\n";
    return -1;
  }
  if (std::memcmp(reader.current(), kMagic, sizeof kMagic) != 0) {
    KIVO_LOG(kLogWarning) << "KIVO header not found.\n";
    return 0;
  }
  reader.Skip(sizeof kMagic);
  uint32_t header_length = 0;
  if (!reader.ReadU32(header_length)) {
    KIVO_LOG(kLogError) << "Buffer length for header length was not enough.\n";
    return -1;
  }
  if (header_length > reader.remaining()) {
    KIVO_LOG(kLogError) << "Buffer length for header was not enough.\n";
    return -1;
  }
  // Log-only fields, read only where the header holds them.
  ByteReader header(reader.current(), header_length);
  uint32_t format_id = 0, major = 0, minor = 0;
  if (header.ReadU32(format_id) && log_fields) {
    KIVO_LOG(kLogInfo) << "Format ID: " << format_id << "\n";
  }
  if (header_length >= kVersionFieldsBytes && header.ReadU32(major) && header.ReadU32(minor) &&
      log_fields) {
    KIVO_LOG(kLogInfo) << "Model version: " << major << "." << minor << "\n";
  }
  return 8 + static_cast<int64_t>(header_length);
}

// Checks a current-form payload of `payload_size` bytes, of which the first
// `available` are at `payload`, before anything else of it is deciphered:
// its length field must name the ciphertext that follows (the writer stores
// the ciphertext's length; a plain length short of it only by the zero
// padding of the last block names the same ciphertext), and its first block
// must open under the key into the index length of a model pack, which the
// ciphertext must be able to hold. A container sealed with another key
// fails the last check all but surely. False after one ERROR line.
bool CheckPayload(const char* payload, uint64_t available, uint64_t payload_size,
                  const AesKeySchedule& schedule, uint64_t* stated_out) {
  ByteReader reader(payload, std::min(available, payload_size));
  uint64_t stated = 0;
  if (!reader.ReadU64(stated)) {
    KIVO_LOG(kLogError) << "Buffer length for payload length was not enough.\n";
    return false;
  }
  const uint64_t cipher_length = payload_size - kLengthFieldBytes;
  // The field is not what the ciphertext is found by (it runs to the end),
  // and other writers store other values there: FieldAgrees judges it once
  // the pack is deciphered.
  *stated_out = stated;
  uint8_t first[kAesBlockBytes] = {};
  if (cipher_length >= kAesBlockBytes && reader.remaining() >= kAesBlockBytes) {
    uint8_t iv[kAesBlockBytes] = {};
    AesCbcDecrypt(reader.current(), first, iv, 1, schedule);
  }
  uint64_t index_length = 0;
  ByteReader(first, sizeof first).ReadU64(index_length);
  if (cipher_length < kAesBlockBytes || index_length < 8 || index_length > cipher_length) {
    KIVO_LOG(kLogError) << "The model container cannot be opened with the key set: it was "
                           "sealed with another key, or it is damaged.\n";
    return false;
  }
  return true;
}

// Whether the index at `offset` and every entry it names lie inside the
// `size` bytes of `pack`, the sub-packs' indexes too when `depth` is 1;
// says nothing (the pack reader says what is wrong with a pack).
bool IndexFits(const char* pack, uint64_t size, uint64_t offset, int depth) {
  ByteReader reader(pack, size);
  uint64_t length = 0;
  if (!reader.Seek(offset) || !reader.ReadU64(length) || length < 8 || length > size - offset) {
    return false;
  }
  for (uint64_t at = 8; at < length;) {
    const void* colon = std::memchr(pack + offset + at, ':', length - at);
    if (colon == nullptr) return false;
    const uint64_t end = static_cast<uint64_t>(static_cast<const char*>(colon) - pack) - offset;
    uint64_t entry_offset = 0, entry_length = 0;
    ByteReader fields(pack + offset + end + 1, length - end - 1);
    if (!fields.ReadU64(entry_offset) || !fields.ReadU64(entry_length)) return false;
    if (entry_offset > size || entry_length > size - entry_offset) return false;
    if (depth > 0 && !IndexFits(pack, size, entry_offset, depth - 1)) return false;
    at = end + 17;
  }
  return true;
}

// A length field other than the ciphertext's (or the plain length it pads)
// is another writer's value when the deciphered pack is whole: one WARNING
// naming both lengths, and the container opens. When the pack is not whole
// either, the container is damaged (a truncated file): false after one
// ERROR line, as for a wrong key. A writer seals whole blocks, so a partial
// last block without a field that names it is a cut as well.
bool FieldAgrees(uint64_t stated, uint64_t cipher_length, const char* plain) {
  if (stated <= cipher_length && cipher_length - stated < kAesBlockBytes) return true;
  if (cipher_length % kAesBlockBytes != 0 || !IndexFits(plain, cipher_length, 0, 1)) {
    KIVO_LOG(kLogError) << "The model container cannot be opened with the key set: it was "
                           "sealed with another key, or it is damaged.\n";
    return false;
  }
  KIVO_LOG(kLogWarning) << "The model container's length field says " << stated
                        << " bytes of ciphertext, the container holds " << cipher_length
                        << "; its ciphertext is read to the end.\n";
  return true;
}

// Deciphers the `cipher_length` bytes of ciphertext at `data + cipher_offset`
// into `data` itself, chunk by chunk, each chunk's trailing partial block
// left as zeros; then zeros the `tail` bytes after them. The plain text lands
// before the ciphertext it comes from, which CBC decryption allows.
void DecipherToFront(char* data, uint64_t cipher_offset, uint64_t cipher_length, uint64_t tail,
                     uint64_t chunk_bytes, const AesKeySchedule& schedule) {
  for (uint64_t start = 0; start < cipher_length; start += chunk_bytes) {
    const uint64_t count = std::min(chunk_bytes, cipher_length - start);
    const uint64_t whole = count / kAesBlockBytes * kAesBlockBytes;
    uint8_t iv[kAesBlockBytes] = {};
    AesCbcDecrypt(Bytes(data + cipher_offset + start), Bytes(data + start), iv,
                  whole / kAesBlockBytes, schedule);
    std::memset(data + start + whole, 0, count - whole);
  }
  std::memset(data + cipher_length, 0, tail);
}

// Opens `path` for reading when it names a regular file; null (one ERROR
// line, as getFileString words it) otherwise. A folder or a device has no
// length that says how much it holds.
std::FILE* OpenRegularFile(const std::string& path, off_t* length) {
  // Looked at before it is opened (opening a pipe waits for its writer) and
  // again once open, in case the path changed in between.
  struct stat status {};
  const bool named_other = ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
  std::FILE* file = named_other ? nullptr : std::fopen(path.c_str(), "rb");
  if (named_other ||
      (file != nullptr && (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)))) {
    if (file != nullptr) std::fclose(file);
    KIVO_LOG(kLogError) << "open " << path << " failed in getFileString: not a regular file.\n";
    return nullptr;
  }
  if (file == nullptr) {
    KIVO_LOG(kLogError) << "open " << path << " failed in getFileString.\n";
    return nullptr;
  }
  *length = -1;
  if (fseeko(file, 0, SEEK_END) == 0) *length = ftello(file);
  if (*length < 0 || fseeko(file, 0, SEEK_SET) != 0) *length = -1;
  return file;
}

// Reads `count` bytes at the file's position into `out`; false on a short
// read.
bool ReadBytes(std::FILE* file, char* out, uint64_t count, uint64_t* read) {
  *read = count > 0 ? std::fread(out, 1, count, file) : 0;
  return *read == count && std::ferror(file) == 0;
}

// Whether the old form's record lengths, read from the file without its
// records, lay `records` records inside its `length` bytes; otherwise the
// line the record reader would give is logged, so that a large file that is
// no container is refused from a few of its bytes instead of read whole.
// The file's position is put back at the end of its head.
bool OldRecordsFit(std::FILE* file, uint64_t length, int records, uint64_t head_length) {
  uint64_t at = 0;
  bool fits = true;
  std::string line;
  for (int r = 0; r < records && fits; ++r) {
    unsigned char field[4] = {};
    if (at + 4 > length || fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0 ||
        std::fread(field, 1, 4, file) != 4) {
      line = "Broken model file with too short model length: " + std::to_string(length) +
             ", required at least " + std::to_string(at + 4) + "\n";
      fits = false;
      break;
    }
    int32_t sealed = 0;
    ByteReader(reinterpret_cast<const char*>(field), sizeof field).ReadI32(sealed);
    if (sealed <= 0) {
      line = "Broken model file with illegal sub-model length: " + std::to_string(sealed) + "\n";
      fits = false;
    } else if (static_cast<uint64_t>(sealed) > length - at - 4) {
      line = "Broken model file with too short model length: " + std::to_string(length) +
             ", required at least " + std::to_string(at + static_cast<uint64_t>(sealed) + 4) + "\n";
      fits = false;
    }
    at += 4 + static_cast<uint64_t>(sealed);
  }
  if (fseeko(file, static_cast<off_t>(head_length), SEEK_SET) != 0) fits = false;
  if (!fits && !line.empty()) {
    KIVO_LOG(kLogInfo) << "Try to load old ferrolin model...\n";
    KIVO_LOG(kLogError) << line;
    KIVO_LOG(kLogInfo) << "Failed to load model...\n";
  }
  return fits;
}

}  // namespace

int64_t ReadModelHeader(const void* data, int64_t size) { return ReadHeader(data, size, true); }

void DecryptChunk(const char* cipher, char* out, uint64_t count) {
  AesKeySchedule schedule;
  if (!SetKey(true, &schedule)) return;
  uint8_t iv[kAesBlockBytes] = {};
  AesCbcDecrypt(Bytes(cipher), Bytes(out), iv, count / kAesBlockBytes, schedule);
}

std::string DecryptModel(const char* payload, uint64_t length, uint64_t chunk_bytes) {
  if (payload == nullptr || length < kLengthFieldBytes) return std::string();
  if (chunk_bytes == 0) chunk_bytes = kModelChunkBytes;
  std::string model(length, '\0');
  const uint64_t cipher_length = length - kLengthFieldBytes;
  for (uint64_t start = 0; start < cipher_length; start += chunk_bytes) {
    DecryptChunk(payload + kLengthFieldBytes + start, &model[start],
                 std::min(chunk_bytes, cipher_length - start));
  }
  return model;
}

std::string ParseModelString(const void* data, int64_t size, const std::string& task_type,
                             int decoder_type, uint64_t chunk_bytes) {
  if (data == nullptr || size < 0) size = 0;
  if (chunk_bytes == 0) chunk_bytes = kModelChunkBytes;
  try {
    const int64_t offset = ReadModelHeader(data, size);
    if (offset < 0) {
      KIVO_LOG(kLogError) << "Read KIVO header ERROR.\n";
      return std::string();
    }
    const char* bytes = static_cast<const char*>(data);
    if (offset > 0) {
      // One key for the whole container, whatever another thread sets.
      AesKeySchedule schedule;
      if (!SetKey(true, &schedule)) return std::string();
      const uint64_t payload_length = static_cast<uint64_t>(size - offset);
      const char* payload = bytes + offset;
      uint64_t stated = 0;
      if (!CheckPayload(payload, payload_length, payload_length, schedule, &stated)) {
        return std::string();
      }
      const uint64_t cipher_length = payload_length - kLengthFieldBytes;
      std::string model(payload_length, '\0');
      for (uint64_t start = 0; start < cipher_length; start += chunk_bytes) {
        const uint64_t count = std::min(chunk_bytes, cipher_length - start);
        uint8_t iv[kAesBlockBytes] = {};
        AesCbcDecrypt(Bytes(payload + kLengthFieldBytes + start), Bytes(&model[start]), iv,
                      count / kAesBlockBytes, schedule);
      }
      if (!FieldAgrees(stated, cipher_length, model.data())) return std::string();
      return model;
    }
    KIVO_LOG(kLogInfo) << "Try to load old ferrolin model...\n";
    std::string model;
    if (LoadOldModel(bytes, static_cast<uint64_t>(size), &model, task_type, decoder_type) != 0) {
      KIVO_LOG(kLogInfo) << "Failed to load model...\n";
      return std::string();
    }
    KIVO_LOG(kLogInfo) << "Succeeded to load old model...\n";
    return model;
  } catch (const std::bad_alloc&) {
    KIVO_LOG(kLogError) << "Not enough memory for a model string of " << size << " bytes.\n";
    return std::string();
  }
}

int ReadModelFile(const std::string& path, const std::string& task_type, int decoder_type,
                  std::string* model, uint64_t chunk_bytes) {
  if (chunk_bytes == 0) chunk_bytes = kModelChunkBytes;
  off_t signed_length = -1;
  std::FILE* file = OpenRegularFile(path, &signed_length);
  if (file == nullptr) return kFileOpenFailed;
  if (signed_length < 0) {
    std::fclose(file);
    KIVO_LOG(kLogError) << "error: only 0 could be read\n";
    return kFileReadFailed;
  }
  const uint64_t length = static_cast<uint64_t>(signed_length);
  KIVO_LOG(kLogInfo) << "Reading " << path << " " << length << " characters...\n";
  std::string bytes;
  uint64_t read = 0;
  bool failed = false;
  bool refused = false;
  int64_t offset = -1;  // the payload's, once checked
  uint64_t stated = 0;  // its length field
  AesKeySchedule schedule;
  const bool keyed = SetKey(true, &schedule);
  try {
    // The head first: a current-form file whose head cannot hold a model
    // is refused before the rest is read.
    char head[kFileHeadBytes];
    const uint64_t head_length = std::min<uint64_t>(length, sizeof head);
    failed = !ReadBytes(file, head, head_length, &read);
    if (!failed && HasMagic(head, head_length)) {
      uint32_t header_length = 0;
      ByteReader(head + 4, head_length - 4).ReadU32(header_length);
      const uint64_t needed =
          8 + uint64_t{header_length} + kLengthFieldBytes + kAesBlockBytes;
      if (head_length == length || needed <= head_length) {
        offset = ReadHeader(head, static_cast<int64_t>(head_length), true);
        refused = offset < 0 || !keyed ||
                  !CheckPayload(head + offset, head_length - static_cast<uint64_t>(offset),
                                length - static_cast<uint64_t>(offset), schedule, &stated);
        if (offset < 0) KIVO_LOG(kLogError) << "Read KIVO header ERROR.\n";
      }
    }
    // An old-form file whose record lengths run past its end is refused
    // from them alone.
    const int old_records = decoder_type == kOldModelDecoderFerrolin ? 3
                            : decoder_type == kOldModelDecoderNone   ? 1
                                                                     : 0;
    if (!failed && !refused && !HasMagic(head, head_length) && length > head_length &&
        old_records > 0 && !OldRecordsFit(file, length, old_records, head_length)) {
      std::fclose(file);
      model->clear();
      return 0;
    }
    if (!failed && !refused) {
      bytes.assign(length, '\0');
      std::memcpy(&bytes[0], head, head_length);
      uint64_t rest = 0;
      failed = !ReadBytes(file, &bytes[0] + head_length, length - head_length, &rest);
      read += rest;
    }
  } catch (const std::bad_alloc&) {  // a length no buffer can hold
    failed = true;
  }
  std::fclose(file);
  if (failed) {
    KIVO_LOG(kLogError) << "error: only " << read << " could be read\n";
    return kFileReadFailed;
  }
  model->clear();
  if (refused) return 0;
  if (!HasMagic(bytes.data(), bytes.size())) {
    *model = ParseModelString(bytes.data(), static_cast<int64_t>(bytes.size()), task_type,
                              decoder_type, chunk_bytes);
    return 0;
  }
  if (offset < 0) {  // a header too long for the head: checked on the whole file
    offset = ReadHeader(bytes.data(), static_cast<int64_t>(bytes.size()), true);
    if (offset < 0) KIVO_LOG(kLogError) << "Read KIVO header ERROR.\n";
    if (offset < 0 || !keyed ||
        !CheckPayload(bytes.data() + offset, length - static_cast<uint64_t>(offset),
                      length - static_cast<uint64_t>(offset), schedule, &stated)) {
      return 0;
    }
  }
  // The model string is the payload's length: the deciphered ciphertext,
  // then as many zeros as the length field takes.
  const uint64_t payload_length = length - static_cast<uint64_t>(offset);
  const uint64_t cipher_length = payload_length - kLengthFieldBytes;
  DecipherToFront(&bytes[0], static_cast<uint64_t>(offset) + kLengthFieldBytes, cipher_length,
                  kLengthFieldBytes, chunk_bytes, schedule);
  if (!FieldAgrees(stated, cipher_length, bytes.data())) return 0;
  bytes.resize(payload_length);
  model->swap(bytes);
  return 0;
}

std::string SealModelContainer(const std::string& model_string, const ModelContainerKey& key,
                               const ContainerHeader& header, uint64_t chunk_bytes) {
  if (chunk_bytes == 0) chunk_bytes = kModelChunkBytes;
  if (chunk_bytes % kAesBlockBytes != 0) {
    KIVO_LOG(kLogError) << "A container chunk of " << chunk_bytes
                        << " bytes is no whole number of blocks.\n";
    return std::string();
  }
  AesKeySchedule schedule;
  AesSetEncryptKey(key.data(), 128, &schedule);
  const uint64_t cipher_length =
      (model_string.size() + kAesBlockBytes - 1) / kAesBlockBytes * kAesBlockBytes;
  constexpr uint64_t kHead = 8 + kVersionFieldsBytes + kLengthFieldBytes;
  std::string container(kHead + cipher_length, '\0');
  char* at = &container[0];
  const auto put = [&at](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *at++ = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  std::memcpy(at, kMagic, sizeof kMagic);
  at += sizeof kMagic;
  put(kVersionFieldsBytes, 4);
  put(header.format_id, 4);
  put(header.version_major, 4);
  put(header.version_minor, 4);
  put(cipher_length, 8);
  if (!model_string.empty()) std::memcpy(at, model_string.data(), model_string.size());
  for (uint64_t start = 0; start < cipher_length; start += chunk_bytes) {
    const uint64_t count = std::min(chunk_bytes, cipher_length - start);
    uint8_t iv[kAesBlockBytes] = {};
    AesCbcEncrypt(Bytes(at + start), Bytes(at + start), iv, count / kAesBlockBytes, schedule);
  }
  return container;
}

int ReadOldModelRecord(const char* data, uint64_t size, uint64_t* position, std::string* text) {
  return ReadOldModelRecord(data, size, position, text, CurrentModelContainerKey());
}

int ReadOldModelRecord(const char* data, uint64_t size, uint64_t* position, std::string* text,
                       const ModelContainerKey& key) {
  if (data == nullptr) size = 0;
  const uint64_t at = *position;
  ByteReader reader(data, size);
  int32_t sealed_length = 0;
  if (!reader.Seek(at) || !reader.ReadI32(sealed_length)) {
    KIVO_LOG(kLogError) << "Broken model file with too short model length: " << size
                        << ", required at least " << at + 4 << "\n";
    return kBrokenOldModel;
  }
  if (sealed_length <= 0) {
    KIVO_LOG(kLogError) << "Broken model file with illegal sub-model length: " << sealed_length
                        << "\n";
    return kBrokenOldModel;
  }
  const uint64_t length = static_cast<uint64_t>(sealed_length);
  if (length > reader.remaining()) {
    KIVO_LOG(kLogError) << "Broken model file with too short model length: " << size
                        << ", required at least " << at + length + 4 << "\n";
    return kBrokenOldModel;
  }
  std::string plain = DecryptString(std::string(data + at + 4, length), key);
  *position = at + 4 + length;
  if (plain.empty()) {
    KIVO_LOG(kLogError) << "Broken model with illegal decrypted model string.\n";
    return kBrokenOldModel;
  }
  text->swap(plain);
  return 0;
}

int LoadOldModel(const char* data, uint64_t size, std::string* out, const std::string& task_type,
                 int decoder_type) {
  // One key for every record, whatever another thread sets meanwhile.
  return LoadOldModel(data, size, out, task_type, decoder_type, CurrentModelContainerKey());
}

int LoadOldModel(const char* data, uint64_t size, std::string* out, const std::string& task_type,
                 int decoder_type, const ModelContainerKey& key) {
  std::vector<std::string> names;
  const char* decoder_name = nullptr;
  if (decoder_type == kOldModelDecoderFerrolin) {
    names = {"xml", "config", "model"};
    decoder_name = "ferrolin";
  } else if (decoder_type == kOldModelDecoderNone) {
    names = {"xml"};
    decoder_name = "none";
  } else {
    KIVO_LOG(kLogError)
        << "Unsupported nn type, only 'ferrolin(4)' and 'none(-1)' is available for old model\n";
    return -1;
  }
  std::vector<std::string> texts(names.size());
  uint64_t position = 0;
  for (std::string& text : texts) {
    const int status = ReadOldModelRecord(data, size, &position, &text, key);
    if (status != 0) return status;
  }
  texts[0] = "<model task_type=\"" + task_type + "\">\n<decoder_type>" + decoder_name +
             "</decoder_type>\n" + texts[0] + "</model>";
  return WriteModelPack(names, texts, out);
}

std::string EncryptString(const std::string& text) {
  const uint64_t n = text.size();
  if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) - 4) {
    KIVO_LOG(kLogError) << "Text of " << n << " bytes is too long to seal.\n";
    return std::string();
  }
  // Always at least one zero byte after the text, so a text that fills its
  // last block gets a whole block of zeros.
  const uint64_t total = kAesBlockBytes * ((n + 4) / kAesBlockBytes + 1);
  std::string record(total, '\0');
  const uint32_t stored = static_cast<uint32_t>(n);
  for (int i = 0; i < 4; ++i) record[i] = static_cast<char>((stored >> (8 * i)) & 0xFF);
  if (n > 0) std::memcpy(&record[4], text.data(), n);
  AesKeySchedule schedule;
  SetKey(false, &schedule);
  uint8_t iv[kAesBlockBytes] = {};
  AesCbcEncrypt(Bytes(&record[0]), Bytes(&record[0]), iv, total / kAesBlockBytes, schedule);
  return record;
}

std::string DecryptString(const std::string& sealed) {
  return DecryptString(sealed, CurrentModelContainerKey());
}

std::string DecryptString(const std::string& sealed, const ModelContainerKey& key) {
  const uint64_t length = sealed.size();
  // At least the four bytes of the length field, zero when not decrypted.
  std::string plain(std::max<uint64_t>(length, 4), '\0');
  AesKeySchedule schedule;
  if (length >= kAesBlockBytes && AesSetDecryptKey(key.data(), 128, &schedule) == 0) {
    uint8_t iv[kAesBlockBytes] = {};
    AesCbcDecrypt(Bytes(sealed.data()), Bytes(&plain[0]), iv, length / kAesBlockBytes, schedule);
  }
  int32_t stored = 0;
  ByteReader(plain.data(), plain.size()).ReadI32(stored);
  if (stored > 0 && length >= 4 && static_cast<uint64_t>(stored) <= length - 4) {
    return plain.substr(4, static_cast<size_t>(stored));
  }
  KIVO_LOG(kLogError) << "Illegal decrypted buffer length: " << stored << "\n";
  return std::string();
}

int getFileString(const std::string& path, std::string* out) {
  off_t length = -1;
  std::FILE* file = OpenRegularFile(path, &length);
  if (file == nullptr) return kFileOpenFailed;
  if (length < 0) {
    std::fclose(file);
    KIVO_LOG(kLogError) << "error: only 0 could be read\n";
    return kFileReadFailed;
  }
  KIVO_LOG(kLogInfo) << "Reading " << path << " " << length << " characters...\n";
  std::string bytes;
  uint64_t read = 0;
  bool failed = false;
  try {
    bytes.assign(static_cast<size_t>(length), '\0');
    failed = !ReadBytes(file, length > 0 ? &bytes[0] : nullptr, bytes.size(), &read);
  } catch (const std::exception&) {  // a length no buffer can hold
    failed = true;
  }
  std::fclose(file);
  if (failed) {
    KIVO_LOG(kLogError) << "error: only " << read << " could be read\n";
    return kFileReadFailed;
  }
  out->swap(bytes);
  return 0;
}

}  // namespace kivo
