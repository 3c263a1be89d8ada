// WAV file services of the effect layer.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// Writes the input WAV file's frames in reverse order to a new WAV file of the
// same format, moving up to `blockSize` frames per read (one frame per read
// when it is 0 or below). True when the whole copy reached the output; every
// failure is logged.
bool reverseWav(const std::string& inputPath, const std::string& outputPath, int32_t blockSize);

}  // namespace ostrel
