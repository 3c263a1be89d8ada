/*
 * Normalises text in a fixed chain: ToCodeSequence copies the bytes, cuts URLs and then mail
 * addresses out of the copy, decodes it, drops Latin letters that are in the minority, composes
 * base and mark pairs and last maps each code by its Unicode block. The order matters, since each
 * step relies on the form the one before leaves. The shared data is only read once built: the
 * character lists at static initialisation, the ideograph map on first use. A byte that cannot
 * lead a sequence ends the whole call with an exception.
 */
#include "kivo_engine/src/models/lang_detect/text_normaliser.h"

#include <algorithm>
#include <stdexcept>

#include "kivo_engine/src/models/lang_detect/cjk_class_table.h"

namespace kivo {
namespace langdetect {
namespace {

constexpr uint32_t kSpace = 0x20;
// In bytes, from the first letter of the scheme to the last byte of the URL.
constexpr size_t kMaxUrlSpan = 2076;
constexpr size_t kMaxLocalPartSpan = 64;    // the byte before the local part included
constexpr size_t kMaxDomainPartSpan = 510;  // the '@' included

constexpr char kAlnum[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// A byte outside this set ends a URL. The colon is not in it, so a match stops before a port
// number, and a byte of a non-ASCII character ends it too.
const std::string kUrlChars = std::string("-_.?&~;+=/#") + kAlnum;
const std::string kAddressChars = std::string("-_.") + kAlnum;

// Ranges as {first, last, step}.
struct CodeRange {
  uint32_t first;
  uint32_t last;
  uint32_t step;
};

// The last code is included. {0x0100, 0x012E, 2} stands for the 24 even codes from 0x100 to 0x12E,
// in a stretch where capitals and small letters alternate.
constexpr CodeRange kUpperCaseRanges[] = {
    {0x0041, 0x005A, 1}, {0x00C0, 0x00D6, 1}, {0x00D8, 0x00DE, 1}, {0x0100, 0x012E, 2},
    {0x0132, 0x0136, 2}, {0x0139, 0x0147, 2}, {0x014A, 0x0178, 2}, {0x0179, 0x017D, 2},
    {0x0181, 0x0182, 1}, {0x0184, 0x0184, 1}, {0x0186, 0x0187, 1}, {0x018A, 0x018B, 1},
    {0x018E, 0x0191, 1}, {0x0193, 0x0194, 1}, {0x0196, 0x0198, 1}, {0x019C, 0x019D, 1},
    {0x019F, 0x01A0, 1}, {0x01A2, 0x01A2, 1}, {0x01A4, 0x01A4, 1}, {0x01A7, 0x01A7, 1},
    {0x01A9, 0x01A9, 1}, {0x01AC, 0x01AC, 1}, {0x01AE, 0x01AF, 1}, {0x01B1, 0x01B3, 1},
    {0x01B5, 0x01B5, 1}, {0x01B7, 0x01B8, 1}, {0x01BC, 0x01BC, 1}, {0x01C4, 0x01C4, 1},
    {0x01C7, 0x01C7, 1}, {0x01CA, 0x01CA, 1}, {0x01CD, 0x01DB, 2}, {0x01DE, 0x01EE, 2},
    {0x01F1, 0x01F1, 1}, {0x01F4, 0x01F4, 1}, {0x01FA, 0x0216, 2}, {0x0386, 0x0386, 1},
    {0x0388, 0x038A, 1}, {0x038C, 0x038C, 1}, {0x038E, 0x038F, 1}, {0x0391, 0x03A1, 1},
    {0x03A3, 0x03AB, 1}, {0x03E2, 0x03EE, 2}, {0x0401, 0x040C, 1}, {0x040E, 0x042F, 1},
    {0x0460, 0x0480, 2}, {0x0490, 0x04BE, 2}, {0x04C1, 0x04C1, 1}, {0x04C3, 0x04C3, 1},
    {0x04C7, 0x04C7, 1}, {0x04CB, 0x04CB, 1}, {0x04D0, 0x04EA, 2}, {0x04EE, 0x04F4, 2},
    {0x04F8, 0x04F8, 1}, {0x0531, 0x0556, 1}, {0x10A0, 0x10C5, 1}, {0x1E00, 0x1E94, 2},
    {0x1EA0, 0x1EF8, 2}, {0x1F08, 0x1F0F, 1}, {0x1F18, 0x1F1D, 1}, {0x1F28, 0x1F2F, 1},
    {0x1F38, 0x1F3F, 1}, {0x1F48, 0x1F4D, 1}, {0x1F59, 0x1F5F, 2}, {0x1F68, 0x1F6F, 1},
    {0x1F88, 0x1F8F, 1}, {0x1F98, 0x1F9F, 1}, {0x1FA8, 0x1FAF, 1}, {0x1FB8, 0x1FB9, 1},
    {0x1FD8, 0x1FD9, 1}, {0x1FE8, 0x1FE9, 1}, {0x24B6, 0x24CF, 1}, {0xFF21, 0xFF3A, 1},
};

std::set<uint32_t> BuildUpperCaseLetters() {
  std::set<uint32_t> letters;
  for (const CodeRange& r : kUpperCaseRanges) {
    for (uint32_t c = r.first; c <= r.last; c += r.step) letters.insert(c);
  }
  return letters;
}

// Gives the position, not just a yes or no, because NormalizeCodes uses it as a row or column of
// VietnameseComposed; -1 means absent.
template <size_t N>
int IndexIn(const uint32_t (&table)[N], uint32_t code) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == code) return static_cast<int>(i);
  }
  return -1;
}

bool IsBasicLatinLetter(uint32_t c) { return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A); }

}  // namespace

// Filled during dynamic initialisation, so a static initialiser in another source file cannot
// count on it.
const std::set<uint32_t> UpperCaseLetters = BuildUpperCaseLetters();
const uint32_t Latin1Excluded[4] = {0x00A0, 0x00AB, 0x00B0, 0x00BB};
// A base's position here is its column in VietnameseComposed, and a mark's position below is its
// row, so lists and table can only change together.
const uint32_t VietnameseBases[24] = {0x0041, 0x0045, 0x0049, 0x004F, 0x0055, 0x0059, 0x0061, 0x0065,
                                      0x0069, 0x006F, 0x0075, 0x0079, 0x00C2, 0x00CA, 0x00D4, 0x00E2,
                                      0x00EA, 0x00F4, 0x0102, 0x0103, 0x01A0, 0x01A1, 0x01AF, 0x01B0};
const uint32_t VietnameseMarks[5] = {0x0300, 0x0301, 0x0303, 0x0309, 0x0323};
const char kNotUtf8Message[] = "can't encode string: may not utf-8 encoding";

bool IsUpperCase(uint32_t code) { return UpperCaseLetters.count(code) != 0; }

void RemoveUrls(std::string& text) {
  size_t from = 0;
  for (;;) {
    const size_t a = text.find("://", from);
    if (a == std::string::npos) return;
    // Moved on before the tests, so every continue below resumes behind this separator and the
    // loop ends.
    from = a + 3;
    // The shortest scheme has three bytes, and a - 3 would wrap round in the unsigned type.
    if (a < 3) continue;
    size_t start;
    // The 3-byte scheme first: the byte before "ftp" (as in "sftp") stays.
    if (text.compare(a - 3, 3, "ftp") == 0) {
      start = a - 3;
    } else if (a >= 4 && (text.compare(a - 4, 4, "http") == 0 || text.compare(a - 4, 4, "file") == 0)) {
      start = a - 4;
    } else if (a >= 5 && text.compare(a - 5, 5, "https") == 0) {
      start = a - 5;
    } else {
      continue;
    }
    const size_t end = text.find_first_not_of(kUrlChars, a + 3);
    if (end == std::string::npos) continue;  // runs to the end of the text: kept
    if (end - start <= kMaxUrlSpan) {
      text.replace(start, end - start, " ");
      // The text behind the URL has moved left, so the old position could skip part of it.
      from = start + 1;
    }
  }
}

void RemoveMailAddresses(std::string& text) {
  size_t from = 0;
  for (;;) {
    const size_t a = text.find('@', from);
    if (a == std::string::npos) return;
    from = a + 1;
    if (a == 0) continue;
    // b: the last byte before the local part; -1 when it starts the text.
    const size_t last = text.find_last_not_of(kAddressChars, a - 1);
    const long long b = last == std::string::npos ? -1 : static_cast<long long>(last);
    const size_t end = text.find_first_not_of(kAddressChars, a + 1);
    if (end == std::string::npos) continue;  // runs to the end of the text: kept
    // With 63 letters before the '@' the distance a - b is 64 and passes; with 64 letters it is 65
    // and the address stays.
    if (static_cast<long long>(a) - b <= static_cast<long long>(kMaxLocalPartSpan) &&
        end - a <= kMaxDomainPartSpan) {
      const size_t start = b < 0 ? 0 : static_cast<size_t>(b);
      text.replace(start, end - start, " ");
      from = static_cast<size_t>(b + 1);
    }
  }
}

void RemoveUrlsAndMails(std::string& text) {
  // URLs go first: an address inside a URL would otherwise take the second slash of "://" with it,
  // and the scheme would no longer be found.
  RemoveUrls(text);
  RemoveMailAddresses(text);
}

bool NextCodePoint(const std::string& text, size_t* cursor, uint32_t* code) {
  const size_t at = *cursor;
  // Plain char may be signed, and bytes from 0x80 on would then compare as negative.
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  size_t length;
  uint32_t value;
  if (lead <= 0x7F) {
    length = 1;
    value = lead;
  } else if (lead >= 0xC0 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF3) {
    length = 4;
    value = lead & 0x07u;
  } else {
    throw std::runtime_error(kNotUtf8Message);
  }
  // Written as a subtraction, which cannot wrap because the cursor is below the size.
  if (length > text.size() - at) return false;
  for (size_t i = 1; i < length; ++i) {
    // Each byte adds six bits: E3 81 82 goes from 3 to 0xC1 to 0x3042.
    value = (value << 6) | (static_cast<uint8_t>(text[at + i]) & 0x3Fu);
  }
  *cursor = at + length;
  *code = value;
  return true;
}

void DropLatinIfMinority(std::vector<uint32_t>& codes) {
  size_t latin = 0;
  size_t other = 0;
  for (const uint32_t c : codes) {
    // This range also takes in the six signs between Z and a. Codes from 0x7B to 0x2FF, accented
    // Latin-1 letters among them, count on neither side.
    if (c >= 0x41 && c <= 0x7A) {
      ++latin;
    } else if (c >= 0x300 && !(c >= 0x1E00 && c <= 0x1EFF)) {
      ++other;
    }
  }
  // Text without any other script has other = 0 and always returns here.
  if (2 * latin >= other) return;
  codes.erase(std::remove_if(codes.begin(), codes.end(), [](uint32_t c) { return c >= 0x41 && c <= 0x7A; }),
              codes.end());
}

const UnicodeBlock* UnicodeBlockOf(uint32_t code) {
  // upper_bound finds the first block that starts after the code, so the one before it is the only
  // candidate. This needs the table in ascending order.
  const UnicodeBlock* end = kUnicodeBlocks + kUnicodeBlockCount;
  const UnicodeBlock* after =
      std::upper_bound(kUnicodeBlocks, end, code, [](uint32_t c, const UnicodeBlock& b) { return c < b.first; });
  if (after == kUnicodeBlocks) return nullptr;
  const UnicodeBlock* block = after - 1;
  // The code may still lie in a gap behind the candidate's last code.
  return code <= block->last ? block : nullptr;
}

uint32_t NormalizeChar(const CjkMapType& cjk_map, uint32_t code) {
  const UnicodeBlock* block = UnicodeBlockOf(code);
  if (block == nullptr) return code;
  // The labels must equal the first codes in kUnicodeBlocks; a label that matches no block start
  // is never reached.
  switch (block->first) {
    case 0x0000:  // Basic Latin
      return IsBasicLatinLetter(code) ? code : kSpace;
    case 0x0080:  // Latin-1 Supplement
      return IndexIn(Latin1Excluded, code) >= 0 ? kSpace : code;
    case 0x0180:  // Latin Extended-B: Romanian comma-below letters as their cedilla forms
      if (code == 0x0219) return 0x015F;
      if (code == 0x021B) return 0x0163;
      return code;
    case 0x0600:  // Arabic: Farsi yeh as Arabic yeh
      return code == 0x06CC ? 0x064A : code;
    case 0x1E00:  // Latin Extended Additional: the profiles hold U+1EA0 as U+1EC3
      return code == 0x1EA0 ? 0x1EC3 : code;
    case 0x2000:  // General Punctuation
      return kSpace;
    case 0x3040:  // Hiragana
      return 0x3042;
    case 0x30A0:  // Katakana
      return 0x30A2;
    case 0x3100:  // Bopomofo
    case 0x31A0:  // Bopomofo Extended
      return 0x3105;
    case 0x4E00: {  // CJK Unified Ideographs
      // A miss means a representative or an ideograph without a class, and both stay as they are.
      const auto it = cjk_map.find(code);
      return it == cjk_map.end() ? code : it->second;
    }
    case 0xAC00:  // Hangul Syllables
      return 0xAC00;
    default:
      return code;
  }
}

void NormalizeCodes(const CjkMapType& cjk_map, std::vector<uint32_t>& codes) {
  // Composition writes back into the same vector; kept never passes i, so no unread code is
  // overwritten.
  size_t kept = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    uint32_t c = codes[i];
    const int base = IndexIn(VietnameseBases, c);
    if (base >= 0 && i + 1 < codes.size()) {
      const int mark = IndexIn(VietnameseMarks, codes[i + 1]);
      if (mark >= 0) {
        c = VietnameseComposed[mark][base];
        ++i;  // the mark is consumed; the search goes on after the composed letter
      }
    }
    codes[kept++] = c;
  }
  codes.resize(kept);
  // Runs after composition so that composed letters are mapped as well: A with U+0323 becomes
  // U+1EA0 and here U+1EC3.
  for (uint32_t& c : codes) c = NormalizeChar(cjk_map, c);
}

const CjkMapType& GetCjkMap() {
  // The language initialises a local static once even when several threads arrive together;
  // afterwards the map is const.
  static const CjkMapType map = [] {
    CjkMapType m;
    for (int cls = 0; cls < kCjkClassCount; ++cls) {
      const CjkMemberList& list = CjkClassMembers[cls];
      for (size_t i = 0; i < list.count; ++i) m[list.members[i]] = CjkClassRepresentatives[cls];
    }
    return m;
  }();
  return map;
}

std::vector<uint32_t> ToCodeSequence(const char* text, size_t length) {
  std::string buf(text, length);
  RemoveUrlsAndMails(buf);
  std::vector<uint32_t> result;
  // A code point takes at least one byte, so the byte count is always enough.
  result.reserve(buf.size());
  size_t cursor = 0;
  while (cursor < buf.size()) {
    uint32_t code = 0;
    if (!NextCodePoint(buf, &cursor, &code)) break;
    result.push_back(code);
  }
  // Must come before NormalizeCodes, which turns dashes and other General Punctuation into spaces
  // and merges marks into letters, and so would change the counts.
  DropLatinIfMinority(result);
  NormalizeCodes(GetCjkMap(), result);
  return result;
}

}  // namespace langdetect
}  // namespace kivo
