// The seekable byte stream through which every encoded resource is read; it
// is exported, so its declaration is the public header's.
#pragma once

#include "kivocore/ostrel_resource_stream.h"
