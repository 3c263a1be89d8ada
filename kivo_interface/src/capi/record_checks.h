// The checks the C interface runs on host records before using them, and the
// release of a library-made audio buffer.
#pragma once

#include <cstdint>

#include "kivocore/kivo_core.h"

namespace kivocore {
namespace capi {

// Not null, count not 0, data not null and the data type as expected.
bool isValidBlock(const audioBlock* block, int32_t expectedDataType);
// Not null, with channels and samples.
bool isValidBuffer(const audioBuffer* buffer);
// The channel table exists, and so does every array of the first `channels`
// that the layout reads: data[0] for interleaved buffers, data[c] for each
// planar channel.
bool hasChannelData(const audioBuffer& buffer, uint32_t channels);
// Not null, with a model buffer of positive size and a sample rate and block
// size that are not negative (callers add their own ranges).
bool isValidExecutorContextParameter(const executorContextCreateParameter* parameter);
// Whether a format the host asks for stays within the limits of
// kivo_core.h (at most KIVOCORE_MAX_SAMPLE_RATE, KIVOCORE_MAX_BLOCK_SIZE
// frames, KIVOCORE_MAX_CHANNELS channels; a NaN rate is refused too); when
// not, logs one ERROR line naming `what`, the value and the limit. The lower
// bounds are each handle kind's own.
bool isTakenSampleRate(double rate, const char* what);
bool isTakenBlockSize(int64_t frames, const char* what);
bool isTakenChannelCount(int64_t channels, const char* what);
// True for null; the message is not used.
bool isNullPointer(const void* pointer, const char* message);

// Frees every channel array below numChannels, the channel table and the
// record, all made with newHostArray (so always planar). Returns 0.
int32_t releaseAudioBuffer(audioBuffer* buffer);

}  // namespace capi
}  // namespace kivocore
