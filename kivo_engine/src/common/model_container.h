// Turns a model container (a file's bytes or a host's buffer) into a model
// string, the in-memory model pack that the engine and the models read their
// files from. Two forms are told apart by their first four bytes: the
// current one ("KIVO", a small header, an AES-128-CBC payload decrypted in
// chunks) and the old one (up to three sealed records: model XML, network
// description, weights). Every function is a pure function of its arguments
// and the key setting (model_container_key.h); each reports problems as one
// engine log line.
#pragma once

#include <cstdint>
#include <string>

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
// decryption chunk (tests lower it; 0 takes the default).
std::string ParseModelString(const void* data, int64_t size, const std::string& task_type,
                             int decoder_type, uint64_t chunk_bytes = kModelChunkBytes);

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
int LoadOldModel(const char* data, uint64_t size, std::string* out, const std::string& task_type,
                 int decoder_type);

// Reads one old-form record at `*position` and moves past it: 0 or
// kBrokenOldModel.
int ReadOldModelRecord(const char* data, uint64_t size, uint64_t* position, std::string* text);

// The string cipher: a record of the text's length (i32), the text and 1 to
// 16 zero bytes up to a multiple of 16, encrypted whole. Empty for a text of
// 2 GiB or more, which the record cannot describe.
std::string EncryptString(const std::string& text);
// The text of a sealed record; empty when the record is invalid.
std::string DecryptString(const std::string& sealed);

// Reads the whole file at `path` into `out` (untouched on failure): 0,
// kFileOpenFailed or kFileReadFailed.
int getFileString(const std::string& path, std::string* out);

}  // namespace kivo
