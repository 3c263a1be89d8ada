// The decoded audio source that hosts and the clip factory read files
// through; it is exported, so its declaration is the public header's.
#pragma once

#include "kivocore/ostrel_file_source.h"
