// The host relies on every offset of the interface records: a change here
// breaks hosts compiled against an earlier header.
#include <cstddef>

#include "kivocore/kivo_core.h"

// The compiler evaluates these checks, so a mismatch stops the build with a text such as
// "audioBlock size" and nothing runs in the program. Size is checked apart from the offsets
// because a field appended at the end moves no offset and still changes the step between array
// elements.
#define KIVO_CHECK_RECORD(type, size) static_assert(sizeof(type) == (size), #type " size")
#define KIVO_CHECK_FIELD(type, field, offset) \
  static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

// The numbers assume eight-byte pointers: data starts at 8 and closes the record at 16. A target
// with four-byte pointers does not get through these checks.
KIVO_CHECK_RECORD(audioBlock, 16);
KIVO_CHECK_FIELD(audioBlock, dataType, 0);
KIVO_CHECK_FIELD(audioBlock, count, 4);
KIVO_CHECK_FIELD(audioBlock, data, 8);

KIVO_CHECK_RECORD(audioBuffer, 24);
KIVO_CHECK_FIELD(audioBuffer, numChannels, 0);
KIVO_CHECK_FIELD(audioBuffer, numSamples, 4);
KIVO_CHECK_FIELD(audioBuffer, interleaved, 8);
// A pointer needs a multiple of eight, so data sits at 16, the first one after interleaved.
KIVO_CHECK_FIELD(audioBuffer, data, 16);

KIVO_CHECK_RECORD(property, 32);
KIVO_CHECK_FIELD(property, type, 0);
KIVO_CHECK_FIELD(property, id, 4);
KIVO_CHECK_FIELD(property, value, 8);
KIVO_CHECK_FIELD(property, data, 16);
// The record runs to 32 rather than stopping right behind this field, since its size must be a
// multiple of eight for data to stay aligned in an array of properties.
KIVO_CHECK_FIELD(property, dataLength, 24);

KIVO_CHECK_RECORD(properties, 16);
KIVO_CHECK_FIELD(properties, items, 0);
KIVO_CHECK_FIELD(properties, length, 8);

KIVO_CHECK_RECORD(echoInputBuffers, 16);
KIVO_CHECK_FIELD(echoInputBuffers, reference, 0);
KIVO_CHECK_FIELD(echoInputBuffers, microphone, 8);
KIVO_CHECK_RECORD(timeAlignBuffers, 16);
KIVO_CHECK_FIELD(timeAlignBuffers, first, 0);
KIVO_CHECK_FIELD(timeAlignBuffers, second, 8);

// The first member of a plain struct is at offset 0 by the language, so for the eight-byte records
// only the second is pinned.
KIVO_CHECK_RECORD(audio3ACreateParameter, 8);
KIVO_CHECK_FIELD(audio3ACreateParameter, numChannels, 4);
KIVO_CHECK_RECORD(audio3ASeekParameter, 8);
KIVO_CHECK_FIELD(audio3ASeekParameter, mode, 4);
KIVO_CHECK_RECORD(audioTimeScalerCreateParameter, 8);
KIVO_CHECK_FIELD(audioTimeScalerCreateParameter, numChannels, 4);
KIVO_CHECK_RECORD(extractorCreateParameter, 8);
KIVO_CHECK_FIELD(extractorCreateParameter, numChannels, 4);
KIVO_CHECK_RECORD(audioProcessorPrepareParameter, 8);
KIVO_CHECK_FIELD(audioProcessorPrepareParameter, maxBlockSize, 4);

KIVO_CHECK_RECORD(executorContextCreateParameter, 24);
KIVO_CHECK_FIELD(executorContextCreateParameter, sampleRate, 0);
KIVO_CHECK_FIELD(executorContextCreateParameter, maxBlockSize, 4);
KIVO_CHECK_FIELD(executorContextCreateParameter, modelBuffer, 8);
// Just four bytes lie between this field and numChannels at 20, so a 64-bit size would not fit
// without moving numChannels and growing the record.
KIVO_CHECK_FIELD(executorContextCreateParameter, modelBufferSize, 16);
KIVO_CHECK_FIELD(executorContextCreateParameter, numChannels, 20);

KIVO_CHECK_RECORD(resourceParameter, 24);
KIVO_CHECK_FIELD(resourceParameter, text, 0);
KIVO_CHECK_FIELD(resourceParameter, pathCount, 8);
KIVO_CHECK_FIELD(resourceParameter, resourcePaths, 16);

KIVO_CHECK_RECORD(binaryContextCreateParameter, 24);
KIVO_CHECK_FIELD(binaryContextCreateParameter, type, 0);
KIVO_CHECK_FIELD(binaryContextCreateParameter, data, 8);
KIVO_CHECK_FIELD(binaryContextCreateParameter, size, 16);

KIVO_CHECK_RECORD(parameterEvent, 24);
KIVO_CHECK_FIELD(parameterEvent, port, 0);
KIVO_CHECK_FIELD(parameterEvent, parameterIndex, 4);
KIVO_CHECK_FIELD(parameterEvent, value, 8);
// The four fields ahead of processorName follow each other in steps of four (0, 4, 8, 12), which
// puts the pointer at 16 with no gap.
KIVO_CHECK_FIELD(parameterEvent, plainValue, 12);
KIVO_CHECK_FIELD(parameterEvent, processorName, 16);

// The 128 bytes from 4 to 132 belong to name, stored inside the record, so a longer name shifts
// every later field. 156 is not a multiple of eight, so the record holds no pointer; adding one
// would change its size.
KIVO_CHECK_RECORD(audioProcessorParameter, 156);
KIVO_CHECK_FIELD(audioProcessorParameter, name, 4);
KIVO_CHECK_FIELD(audioProcessorParameter, value, 132);
KIVO_CHECK_FIELD(audioProcessorParameter, minimum, 136);
KIVO_CHECK_FIELD(audioProcessorParameter, maximum, 140);
KIVO_CHECK_FIELD(audioProcessorParameter, power, 144);
KIVO_CHECK_FIELD(audioProcessorParameter, reserved1, 148);
KIVO_CHECK_FIELD(audioProcessorParameter, mode, 152);

KIVO_CHECK_RECORD(extractorParameter, 24);
KIVO_CHECK_FIELD(extractorParameter, reserved, 8);
KIVO_CHECK_FIELD(extractorParameter, value, 16);

KIVO_CHECK_RECORD(tuneToTargetCreateParameter, 24);
KIVO_CHECK_FIELD(tuneToTargetCreateParameter, midiPath, 8);
KIVO_CHECK_FIELD(tuneToTargetCreateParameter, timeShift, 16);
KIVO_CHECK_FIELD(tuneToTargetCreateParameter, lag, 20);

KIVO_CHECK_RECORD(engineCreateParameter, 16);
KIVO_CHECK_FIELD(engineCreateParameter, value, 8);
KIVO_CHECK_RECORD(executorCreateParameter, 24);
KIVO_CHECK_FIELD(executorCreateParameter, value0, 8);
KIVO_CHECK_FIELD(executorCreateParameter, value1, 12);
KIVO_CHECK_FIELD(executorCreateParameter, value2, 16);
KIVO_CHECK_RECORD(jsonContextCreateParameter, 32);
KIVO_CHECK_FIELD(jsonContextCreateParameter, value1, 4);
KIVO_CHECK_FIELD(jsonContextCreateParameter, data0, 8);
// value2 and value3 fill the eight bytes between the two data fields, so neither can be widened
// alone.
KIVO_CHECK_FIELD(jsonContextCreateParameter, value2, 16);
KIVO_CHECK_FIELD(jsonContextCreateParameter, value3, 20);
KIVO_CHECK_FIELD(jsonContextCreateParameter, data1, 24);

KIVO_CHECK_RECORD(extractorFeatureSet, 16);
KIVO_CHECK_FIELD(extractorFeatureSet, features, 8);
KIVO_CHECK_RECORD(extractorFeature, 16);
KIVO_CHECK_FIELD(extractorFeature, frameCount, 8);
KIVO_CHECK_FIELD(extractorFeature, type, 12);
// A host steps through frames by this size: frame 2 starts at byte 48, so a different size would
// misplace every frame after the first.
KIVO_CHECK_RECORD(extractorFeatureFrame, 24);
KIVO_CHECK_FIELD(extractorFeatureFrame, reserved, 4);
KIVO_CHECK_FIELD(extractorFeatureFrame, values, 8);
KIVO_CHECK_FIELD(extractorFeatureFrame, valueCount, 16);
