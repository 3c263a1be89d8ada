// A forward-only reader over a network description or one of its lines. It
// knows where the text ends (its length, or an earlier NUL) and never reads
// past it; words and lines come back as strings of at most 4,095 characters.
#pragma once

#include <cstdint>
#include <string>

namespace ferrolin {

class TextCursor {
 public:
  static constexpr size_t kMaxPiece = 4095;

  // The text must outlive the cursor.
  explicit TextCursor(const std::string& text);
  explicit TextCursor(std::string&&) = delete;
  explicit TextCursor(const char* text);
  TextCursor(const char* text, size_t length);

  void Advance() {
    if (pos_ < end_) ++pos_;
  }
  // Up to the next line feed (kept at the end of the result), the end of the
  // text, or 4,095 characters, whichever comes first.
  std::string ReadLine();
  // Skips separators (space, CR, LF, backslash; a tab is part of a word) and
  // returns the next word.
  std::string ReadWord();
  // Skips to the next digit or '-', reads an optional minus and decimal
  // digits (wrapping in 32 bits); 0 when no digit follows.
  std::int32_t ReadInt();
  // Skips blanks, line breaks and literal "\n" pairs; true when text remains.
  bool HasMore();
  // The unread rest (for callers that hand it to another reader).
  const char* Position() const { return pos_; }

 private:
  const char* pos_;
  const char* end_;
};

}  // namespace ferrolin
