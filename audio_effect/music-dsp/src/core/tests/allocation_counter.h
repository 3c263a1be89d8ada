// The music-DSP tests count allocations with the shared test counter; the
// allocation functions that feed it are replaced in allocation_counter_test.cc.
#pragma once

#include "common_util/testing/allocation_counter.h"

namespace Quillmar {
namespace MusicDSP {
namespace Testing {

using kivo_test::AllocationCounter;

}  // namespace Testing
}  // namespace MusicDSP
}  // namespace Quillmar
