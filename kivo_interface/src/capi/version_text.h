// Produces the version text printed at every handle creation: the release
// tag, the commit and time of the build, and a notice line.
#pragma once

#include <string>

namespace kivocore {
namespace capi {

// "kivo_core vwin_2.2.1-<commit> (<YYYY-MM-DD hh:mm:ss +0000>)\n<notice>\n"
std::string makeVersionText();

}  // namespace capi
}  // namespace kivocore
