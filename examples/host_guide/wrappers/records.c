/* The records of docs/HOST.md ("Records you pass") are the header's: the
 * block is compiled under names of its own beside kivo_core.h, and every
 * field must sit where the header's does, with the header's type, in a
 * record of the header's size. A difference fails the build. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define audioBlock guide_audioBlock
#define audioBuffer guide_audioBuffer
#define property guide_property
#include KIVO_GUIDE_BLOCK
#undef audioBlock
#undef audioBuffer
#undef property

#include "kivocore/kivo_core.h"

#define SAME_FIELD(record, field)                                                     \
  _Static_assert(offsetof(guide_##record, field) == offsetof(record, field) &&       \
                     _Generic(((guide_##record*)0)->field,                            \
                              __typeof__(((record*)0)->field): 1, default: 0),        \
                 "the guide's " #record "." #field " is not kivo_core.h's")
#define SAME_SIZE(record) \
  _Static_assert(sizeof(guide_##record) == sizeof(record), "the guide's " #record " has other fields")

SAME_SIZE(audioBlock);
SAME_FIELD(audioBlock, dataType);
SAME_FIELD(audioBlock, count);
SAME_FIELD(audioBlock, data);
SAME_SIZE(audioBuffer);
SAME_FIELD(audioBuffer, numChannels);
SAME_FIELD(audioBuffer, numSamples);
SAME_FIELD(audioBuffer, interleaved);
SAME_FIELD(audioBuffer, data);
SAME_SIZE(property);
SAME_FIELD(property, type);
SAME_FIELD(property, id);
SAME_FIELD(property, value);
SAME_FIELD(property, data);
SAME_FIELD(property, dataLength);

int main(void) {
  puts("the guide's records are kivo_core.h's");
  return 0;
}
