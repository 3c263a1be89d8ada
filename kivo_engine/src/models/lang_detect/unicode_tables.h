// The Unicode data the text normaliser needs: the block list, and the
// precomposed letters of the Vietnamese base letters followed by one
// combining tone mark. Generated from Debian's unicode-data by
// scripts/lang_detect/make_unicode_tables.py (unicode_tables.cc).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo {
namespace langdetect {

struct UnicodeBlock {
  uint32_t first;
  uint32_t last;
  const char* name;
};

// Ascending and without overlaps, as the block list is.
extern const UnicodeBlock kUnicodeBlocks[];
extern const size_t kUnicodeBlockCount;

// Row: mark in VietnameseMarks order; column: base in VietnameseBases order.
extern const uint32_t VietnameseComposed[5][24];

}  // namespace langdetect
}  // namespace kivo
