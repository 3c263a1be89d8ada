// Small file and text utilities of the engine: file sizes and contents,
// parent folders, repeated replacement, length-prefixed records, the audio
// format names and the processor clock that stage timing reads.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace kivo {

// The file's length in bytes; 0 when it cannot be opened.
int64_t getFileSize(const std::string& path);
// The whole file as text; empty when it cannot be opened.
std::string ReadFileText(const std::string& path);
// The little-endian u32 at the byte offset; 0 when the file cannot be opened
// or holds fewer than 4 bytes there.
uint32_t ReadFileU32(const std::string& path, uint64_t offset);
// The path up to and including its last "/"; a path without one logs a
// WARNING and gives the path + "/".
std::string GetParentDir(const std::string& path);
// Replaces the first occurrence of `from` until none is left (so
// replacements may meet and form new occurrences). An empty `from` changes
// nothing; a `to` that contains `from` is replaced in one left-to-right
// pass, which would otherwise never end.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);
// The record at *position: an 8-byte little-endian length field (low 32
// bits used) and that many bytes; position 0 first skips the leading record
// (its 32-bit length + 8). Moves *position past the record. A record that
// runs past the text gives an empty string (one ERROR line) and moves
// *position to the end.
std::string ReadSizedRecord(const std::string& text, uint64_t* position);
// 0 "wav", 1 "mp3", 2 "aac", any other code "".
std::string AudioFormatName(int code);
// The C library's processor clock (CLOCKS_PER_SEC ticks per second).
std::clock_t clock();

}  // namespace kivo
