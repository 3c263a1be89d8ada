// Turns UTF-8 text into the normalised code points that the language
// detector cuts into n-grams: URLs and mail addresses removed, Latin letters
// dropped from text mostly in other scripts, Vietnamese base + tone mark
// composed, and each code point replaced by its class representative
// (punctuation and digits by a space, every kana of a syllabary by one
// letter, classed ideographs by their representative). Profiles must be made
// with this same normalisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kivo_engine/src/models/lang_detect/unicode_tables.h"

namespace kivo {
namespace langdetect {

using CjkMapType = std::map<uint32_t, uint32_t>;

// The upper-case test of the n-gram builder (665 code points).
extern const std::set<uint32_t> UpperCaseLetters;
extern const uint32_t Latin1Excluded[4];
extern const uint32_t VietnameseBases[24];
extern const uint32_t VietnameseMarks[5];

// Thrown on a byte that cannot start a UTF-8 sequence.
extern const char kNotUtf8Message[];  // "can't encode string: may not utf-8 encoding"

// The whole normalisation. The caller bounds the length; a sequence cut
// short at the end is dropped. Throws std::runtime_error(kNotUtf8Message).
std::vector<uint32_t> ToCodeSequence(const char* text, size_t length);

bool IsUpperCase(uint32_t code);

// Each replaces what it removes by one space.
void RemoveUrls(std::string& text);
void RemoveMailAddresses(std::string& text);
void RemoveUrlsAndMails(std::string& text);

// Decodes the sequence at `*cursor` (below the size) and advances past it.
// Returns false, leaving both untouched, when the sequence runs past the end.
// Continuation bytes are not checked; throws on a byte that cannot lead.
bool NextCodePoint(const std::string& text, size_t* cursor, uint32_t* code);

// Removes U+0041..U+007A when fewer than half as many as the code points
// from U+0300 on (Latin Extended Additional excepted).
void DropLatinIfMinority(std::vector<uint32_t>& codes);

void NormalizeCodes(const CjkMapType& cjk_map, std::vector<uint32_t>& codes);
uint32_t NormalizeChar(const CjkMapType& cjk_map, uint32_t code);

// The code point's block, or nullptr outside every block.
const UnicodeBlock* UnicodeBlockOf(uint32_t code);

// Member ideograph -> its class representative; built on the first call,
// from any thread.
const CjkMapType& GetCjkMap();

}  // namespace langdetect
}  // namespace kivo
