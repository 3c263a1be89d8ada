/*
 * Reads words, lines and integers from borrowed text by moving one pointer towards a fixed end.
 * Every loop tests that end before it looks at a character, so reads on exhausted text give an
 * empty string, 0 or false.
 */
#include "ferrolin/core/text_cursor.h"

#include <cstring>

namespace ferrolin {
namespace {

// Backslash separates words but is not a blank, because HasMore has to see it to recognise a
// literal "\n" pair.
bool IsSeparator(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\\'; }
bool IsBlank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

}  // namespace

TextCursor::TextCursor(const std::string& text) : TextCursor(text.data(), text.size()) {}

TextCursor::TextCursor(const char* text) : TextCursor(text, std::strlen(text)) {}

TextCursor::TextCursor(const char* text, size_t length) : pos_(text), end_(text + length) {
  // The text ends at its first NUL, as a C string would.
  const void* nul = std::memchr(text, '\0', length);
  if (nul != nullptr) end_ = static_cast<const char*>(nul);
}

std::string TextCursor::ReadLine() {
  std::string line;
  while (pos_ < end_ && line.size() < kMaxPiece) {
    const char c = *pos_++;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

std::string TextCursor::ReadWord() {
  while (pos_ < end_ && IsSeparator(*pos_)) ++pos_;
  std::string word;
  while (pos_ < end_ && !IsSeparator(*pos_) && word.size() < kMaxPiece) word.push_back(*pos_++);
  return word;
}

std::int32_t TextCursor::ReadInt() {
  while (pos_ < end_ && !(*pos_ >= '0' && *pos_ <= '9') && *pos_ != '-') ++pos_;
  // Sign and value stay unsigned so that overflow wraps: "2147483648" becomes INT32_MIN.
  std::uint32_t sign = 1;
  if (pos_ < end_ && *pos_ == '-') {
    sign = static_cast<std::uint32_t>(-1);
    // The minus is consumed even when no digit follows, so "x-y 7" gives 0 and then 7.
    ++pos_;
  }
  std::uint32_t value = 0;
  while (pos_ < end_ && *pos_ >= '0' && *pos_ <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(*pos_ - '0');
    ++pos_;
  }
  return static_cast<std::int32_t>(sign * value);
}

// This moves the cursor past what it skips; a later ReadLine no longer returns those characters.
bool TextCursor::HasMore() {
  while (pos_ < end_ && IsBlank(*pos_)) ++pos_;
  while (end_ - pos_ >= 2 && pos_[0] == '\\' && pos_[1] == 'n') pos_ += 2;
  while (pos_ < end_ && IsBlank(*pos_)) ++pos_;
  return pos_ < end_;
}

}  // namespace ferrolin
