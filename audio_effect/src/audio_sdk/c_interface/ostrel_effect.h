// Plain functions over realtime effects made by name through the effect
// factory, a second in-process interface beside the library's C interface.
// Internal: nothing here is exported. A handle is valid when it is not null
// and holds an effect; for an invalid handle every function but
// ostrel_effect_create does nothing and answers -1 (process), 0, false or
// null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio_effect/src/include/framework/effect.h"

typedef std::shared_ptr<ostrel::Effect> ostrel_effect_t;

// Stores a new handle in *out, or null when the factory makes no effect of
// that name and format. Nothing happens when out or name is null.
void ostrel_effect_create(ostrel_effect_t** out, const char* name, uint64_t sampleRate,
                          uint64_t numChannels);
// Deletes a valid handle and nulls *handle.
void ostrel_effect_destroy(ostrel_effect_t** handle);
const char* ostrel_effect_get_name(ostrel_effect_t* handle);
// The effect's process result on one planar bus "master" over the arrays,
// processed in place; -2 (logged) when the table or one of its pointers is
// null or the counts cannot describe a bus.
int32_t ostrel_effect_process_planar(ostrel_effect_t* handle, float** planar, size_t numChannels,
                                     size_t numSamples);
// The same over frame-interleaved samples.
int32_t ostrel_effect_process_interleave(ostrel_effect_t* handle, float* interleaved,
                                         size_t numChannels, size_t numSamples);
void ostrel_effect_reset(ostrel_effect_t* handle);
// Writes the value of the registered parameter to *value; an unknown name is
// logged and leaves *value unchanged.
void ostrel_effect_get_parameter(ostrel_effect_t* handle, const char* name, float* value);
void ostrel_effect_set_parameter(ostrel_effect_t* handle, const char* name, float value);
// The length of the effect's state chunk.
size_t ostrel_effect_get_chunk_size(ostrel_effect_t* handle);
// Copies min(*size, chunk length) bytes of the state chunk into buffer and
// writes that count to *size (0 for a null buffer or an invalid handle).
void ostrel_effect_get_chunk(ostrel_effect_t* handle, void* buffer, size_t* size);
// Hands the effect size bytes of data as its state chunk.
void ostrel_effect_set_chunk(ostrel_effect_t* handle, const void* data, size_t size);
int64_t ostrel_effect_get_latency(ostrel_effect_t* handle);
int64_t ostrel_effect_get_block_size(ostrel_effect_t* handle);
bool ostrel_effect_get_flag(ostrel_effect_t* handle);
void ostrel_effect_set_flag(ostrel_effect_t* handle, bool value);
void ostrel_effect_set_res_root(ostrel_effect_t* handle, const char* folder);
// A copy of the resource root from malloc, with its NUL; the caller frees it.
char* ostrel_effect_get_res_root(ostrel_effect_t* handle);
