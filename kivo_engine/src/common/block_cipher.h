// The AES block cipher (128-, 192- and 256-bit keys) as plain functions over
// caller-owned key schedules, with cipher block chaining over whole 16-byte
// blocks. The model container and the engine's string cipher read through
// these; they keep no state of their own.
#pragma once

#include <cstdint>

namespace kivo {

// Round-key words in the byte order of the standard (first key byte most
// significant), followed by the round count: 10, 12 or 14. A schedule is
// built for one direction; encryption and decryption schedules differ.
struct AesKeySchedule {
  uint32_t round_keys[60];
  int rounds;
};

constexpr uint64_t kAesBlockBytes = 16;

// Expand `bits` (128, 192 or 256) of key into `schedule`. 0 on success, -1
// for a null key or schedule, -2 for any other bit count (the schedule is
// then left unspecified).
int AesSetEncryptKey(const uint8_t* key, int bits, AesKeySchedule* schedule);
// The encryption schedule turned around for the equivalent inverse cipher.
int AesSetDecryptKey(const uint8_t* key, int bits, AesKeySchedule* schedule);

// One block; `in` and `out` may be the same bytes.
void AesEncryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule& schedule);
void AesDecryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule& schedule);

// CBC over `blocks` whole blocks. `iv` (16 bytes) is read at the start and
// receives the last ciphertext block at the end, so consecutive calls
// continue one chain; a count of 0 leaves it alone. `in` and `out` may be the
// same buffer. Decryption also works towards the front of one buffer (`out`
// at or before `in`): every block is read before its plain text is written,
// which the container reader uses to decipher a file in the bytes it was
// read into.
void AesCbcEncrypt(const uint8_t* in, uint8_t* out, uint8_t* iv, uint64_t blocks,
                   const AesKeySchedule& schedule);
void AesCbcDecrypt(const uint8_t* in, uint8_t* out, uint8_t* iv, uint64_t blocks,
                   const AesKeySchedule& schedule);

}  // namespace kivo
