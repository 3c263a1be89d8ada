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

bool SetKey(bool decrypt, AesKeySchedule* schedule) {
  const ModelContainerKey key = CurrentModelContainerKey();
  return (decrypt ? AesSetDecryptKey(key.data(), 128, schedule)
                  : AesSetEncryptKey(key.data(), 128, schedule)) == 0;
}

uint8_t* Bytes(char* p) { return reinterpret_cast<uint8_t*>(p); }
const uint8_t* Bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

}  // namespace

int64_t ReadModelHeader(const void* data, int64_t size) {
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
  if (header.ReadU32(format_id)) KIVO_LOG(kLogInfo) << "Format ID: " << format_id << "\n";
  if (header_length >= kVersionFieldsBytes && header.ReadU32(major) && header.ReadU32(minor)) {
    KIVO_LOG(kLogInfo) << "Model version: " << major << "." << minor << "\n";
  }
  return 8 + static_cast<int64_t>(header_length);
}

void DecryptChunk(const char* cipher, char* out, uint64_t count) {
  AesKeySchedule schedule;
  if (!SetKey(true, &schedule)) return;
  uint8_t iv[kAesBlockBytes] = {};
  AesCbcDecrypt(Bytes(cipher), Bytes(out), iv, count / kAesBlockBytes, schedule);
}

std::string DecryptModel(const char* payload, uint64_t length, uint64_t chunk_bytes) {
  if (payload == nullptr || length < 8) return std::string();
  if (chunk_bytes == 0) chunk_bytes = kModelChunkBytes;
  std::string model(length, '\0');
  const uint64_t cipher_length = length - 8;
  for (uint64_t start = 0; start < cipher_length; start += chunk_bytes) {
    DecryptChunk(payload + 8 + start, &model[start], std::min(chunk_bytes, cipher_length - start));
  }
  return model;
}

std::string ParseModelString(const void* data, int64_t size, const std::string& task_type,
                             int decoder_type, uint64_t chunk_bytes) {
  if (data == nullptr || size < 0) size = 0;
  try {
    const int64_t offset = ReadModelHeader(data, size);
    if (offset < 0) {
      KIVO_LOG(kLogError) << "Read KIVO header ERROR.\n";
      return std::string();
    }
    const char* bytes = static_cast<const char*>(data);
    if (offset > 0) {
      const uint64_t payload_length = static_cast<uint64_t>(size - offset);
      ByteReader payload(bytes + offset, payload_length);
      uint64_t stated_length = 0;
      if (!payload.ReadU64(stated_length)) {
        KIVO_LOG(kLogError) << "Buffer length for payload length was not enough.\n";
        return std::string();
      }
      // Decryption does not need the field, but one that claims more
      // ciphertext than the payload holds marks a cut-off container.
      if (stated_length > payload.remaining()) {
        KIVO_LOG(kLogError) << "Broken model file with too short payload: " << payload.remaining()
                            << " bytes of ciphertext, required at least " << stated_length << "\n";
        return std::string();
      }
      return DecryptModel(bytes + offset, payload_length, chunk_bytes);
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

int ReadOldModelRecord(const char* data, uint64_t size, uint64_t* position, std::string* text) {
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
  std::string plain = DecryptString(std::string(data + at + 4, length));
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
    const int status = ReadOldModelRecord(data, size, &position, &text);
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
  const uint64_t length = sealed.size();
  // At least the four bytes of the length field, zero when not decrypted.
  std::string plain(std::max<uint64_t>(length, 4), '\0');
  AesKeySchedule schedule;
  if (length >= kAesBlockBytes && SetKey(true, &schedule)) {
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
  std::FILE* file = std::fopen(path.c_str(), "rb");
  struct stat status {};
  if (file != nullptr && (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode))) {
    std::fclose(file);  // a folder opens on some systems but is no file
    file = nullptr;
  }
  if (file == nullptr) {
    KIVO_LOG(kLogError) << "open " << path << " failed in getFileString.\n";
    return kFileOpenFailed;
  }
  off_t length = -1;
  if (fseeko(file, 0, SEEK_END) == 0) length = ftello(file);
  if (length < 0 || fseeko(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    KIVO_LOG(kLogError) << "error: only 0 could be read\n";
    return kFileReadFailed;
  }
  KIVO_LOG(kLogInfo) << "Reading " << path << " " << length << " characters...\n";
  std::string bytes;
  size_t read = 0;
  bool failed = false;
  try {
    bytes.assign(static_cast<size_t>(length), '\0');
    if (length > 0) read = std::fread(&bytes[0], 1, bytes.size(), file);
    failed = read != bytes.size() || std::ferror(file) != 0;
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
