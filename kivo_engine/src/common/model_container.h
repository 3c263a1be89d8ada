// Turns a model container (a file's bytes or a host's buffer) into a model
// string, the in-memory model pack that the engine and the models read their
// files from. Two forms are told apart by their first four bytes: the
// current one ("KIVO", a small header, an AES-128-CBC payload decrypted in
// chunks) and the old one (up to three sealed records: model XML, network
// description, weights). Every function is a pure function of its arguments
// and the key setting (model_container_key.h); each reports problems as one
// engine log line. The writer's side (SealModelContainer, EncryptString) is
// what the model tool and the tests seal with.
#pragma once

#include <cstdint>
#include <string>

#include "kivo_engine/src/common/model_container_key.h"

namespace kivo {

// The ciphertext of the current form is decrypted in chunks of this size,
// each restarting the chain from an all-zero vector.
constexpr uint64_t kModelChunkBytes = 104857600;

// Statuses of this file's functions (0 is success).
constexpr int kFileOpenFailed = 210;
constexpr int kFileReadFailed = 220;
constexpr int kBrokenOldModel = 471;

// Decoder type codes the old form accepts: the inference runtime, or none
// (only the model XML record is read).
constexpr int kOldModelDecoderFerrolin = 4;
constexpr int kOldModelDecoderNone = -1;

// The model string of `size` bytes at `data`; empty on every failure. A null
// `data` or a negative size counts as an empty buffer. `chunk_bytes` is the
// decryption chunk (tests lower it; 0 takes the default). Before anything is
// deciphered, a current-form payload must hold its length field, the field
// must name the ciphertext that follows (its length, or that length less
// the zero padding of the last block), and the first block must open under
// the key into the start of a model pack; otherwise the container is
// refused with one ERROR line, which for the last check says that the
// container was sealed with another key or is damaged.
std::string ParseModelString(const void* data, int64_t size, const std::string& task_type,
                             int decoder_type, uint64_t chunk_bytes = kModelChunkBytes);

// The model string of the container file at `path`, as ParseModelString
// makes it from the file's bytes, into `*model`. The head of a current-form
// file is checked before the rest is read, and the ciphertext is deciphered
// in the buffer the file was read into, so a model costs its file's size
// once and a file that can hold no model little more than its head. 0 (with
// an empty *model and one ERROR line when the file is no usable container),
// kFileOpenFailed (also for a path that is not a regular file) or
// kFileReadFailed.
int ReadModelFile(const std::string& path, const std::string& task_type, int decoder_type,
                  std::string* model, uint64_t chunk_bytes = kModelChunkBytes);

// The offset of the payload (8 + header length) of a current-form buffer; 0
// when the buffer does not start with "KIVO"; -1 when it is too short for
// the header.
int64_t ReadModelHeader(const void* data, int64_t size);

// The model string of a current-form payload of `length` bytes (its u64
// length field, then the ciphertext): `length` bytes, the decrypted
// ciphertext followed by zeros. Empty when the payload cannot hold its
// length field.
std::string DecryptModel(const char* payload, uint64_t length,
                         uint64_t chunk_bytes = kModelChunkBytes);

// CBC-decrypts count / 16 whole blocks from an all-zero vector under the
// container key. `cipher` and `out` do not overlap.
void DecryptChunk(const char* cipher, char* out, uint64_t count);

// Rebuilds the model pack of an old-form buffer into `out` (untouched on
// failure): 0, kBrokenOldModel, or -1 for a decoder type other than 4 or -1.
// The key setting is read once, when the load starts, and opens every
// record; the second form opens them with `key`.
int LoadOldModel(const char* data, uint64_t size, std::string* out, const std::string& task_type,
                 int decoder_type);
int LoadOldModel(const char* data, uint64_t size, std::string* out, const std::string& task_type,
                 int decoder_type, const ModelContainerKey& key);

// Reads one old-form record at `*position` and moves past it: 0 or
// kBrokenOldModel. The first form takes the key setting, the second `key`.
int ReadOldModelRecord(const char* data, uint64_t size, uint64_t* position, std::string* text);
int ReadOldModelRecord(const char* data, uint64_t size, uint64_t* position, std::string* text,
                       const ModelContainerKey& key);

// The header fields of a sealed container, logged by the reader.
struct ContainerHeader {
  uint32_t format_id = 1;
  uint32_t version_major = 1;
  uint32_t version_minor = 0;
};

// A current-form container of `model_string` under `key`: "KIVO", a 12-byte
// header, the u64 ciphertext length, then the model string zero-padded to
// whole blocks and encrypted in chunks of `chunk_bytes` (a multiple of 16;
// 0 takes the default), each from a zero vector. Empty for a chunk size
// that is not a multiple of 16.
std::string SealModelContainer(const std::string& model_string, const ModelContainerKey& key,
                               const ContainerHeader& header = ContainerHeader(),
                               uint64_t chunk_bytes = kModelChunkBytes);

// The string cipher: a record of the text's length (i32), the text and 1 to
// 16 zero bytes up to a multiple of 16, encrypted whole. Empty for a text of
// 2 GiB or more, which the record cannot describe.
std::string EncryptString(const std::string& text);
// The text of a sealed record; empty when the record is invalid. The first
// form takes the key setting, the second `key`.
std::string DecryptString(const std::string& sealed);
std::string DecryptString(const std::string& sealed, const ModelContainerKey& key);

// Reads the whole file at `path` into `out` (untouched on failure): 0,
// kFileOpenFailed (also for a path that is not a regular file: a folder, a
// device or a pipe, whose length says nothing) or kFileReadFailed.
int getFileString(const std::string& path, std::string* out);

}  // namespace kivo
