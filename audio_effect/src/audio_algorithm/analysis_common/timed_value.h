// One result of an analysis core: (time in seconds, value).
#pragma once

#include <utility>

using TimedValue = std::pair<float, float>;
