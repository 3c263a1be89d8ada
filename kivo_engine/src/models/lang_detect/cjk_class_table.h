// The ideograph classes of the language profiles: each class's members are
// scored as its representative. Generated from Debian's Unihan data by
// scripts/lang_detect/make_unicode_tables.py (cjk_class_table.cc); the
// profiles in data/ were made with these classes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo {
namespace langdetect {

constexpr int kCjkClassCount = 126;

struct CjkMemberList {
  const uint32_t* members;  // ascending
  size_t count;
};

extern const uint32_t CjkClassRepresentatives[kCjkClassCount];
extern const CjkMemberList CjkClassMembers[kCjkClassCount];

}  // namespace langdetect
}  // namespace kivo
