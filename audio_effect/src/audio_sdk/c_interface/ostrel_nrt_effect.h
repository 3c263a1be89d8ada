// Plain functions over non-realtime effects made by type, driven with planar
// buffers: the library's C interface builds its time-scaler handles on them.
// Internal: nothing here is exported. Every function answers -1 for a null
// handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio_effect/src/audio_algorithm/time_scaler/non_realtime_effect.h"
#include "audio_effect/src/audio_sdk/effect_factory/non_realtime_effect_factory.h"

// Owns one effect.
struct ostrel_nrt_effect_t {
  std::unique_ptr<ostrel::NonRealtimeEffect> effect;
};

// The factory of a non-realtime effect type: 0 the time scaler (counted in
// the process-wide registry), any other type one that makes nothing.
std::unique_ptr<ostrel::NonRealtimeEffectFactory> makeNonRealtimeFactory(int32_t type);

// 0 and a new handle in *out; -1, with *out left as it was, when out is null,
// the type has no effect or the effect refuses the format (each logged).
int32_t ostrel_nrt_effect_create(ostrel_nrt_effect_t** out, int32_t type, uint32_t sampleRate,
                                 uint32_t numChannels);
// Deletes the handle with its effect and nulls *handle; -1 when either is null.
int32_t ostrel_nrt_effect_destroy(ostrel_nrt_effect_t** handle);
// 0 with the parameter's value in *value; -2 (logged) when the effect has no
// such parameter or name or value is null.
int32_t ostrel_nrt_effect_get_parameter(ostrel_nrt_effect_t* handle, const char* name,
                                        float* value);
// 0; -2 when name is null or the effect refused the value of one of its
// parameters (it kept the previous one). Names the effect does not have are
// ignored by the effect and answer 0.
int32_t ostrel_nrt_effect_set_parameter(ostrel_nrt_effect_t* handle, const char* name, float value);
// Hands the channel arrays to the effect as one planar bus "master" and
// answers the effect's result; -2 (logged) when the table or one of its
// pointers is null or the counts cannot describe a bus.
int32_t ostrel_nrt_effect_process(ostrel_nrt_effect_t* handle, float** planar, bool flag,
                                  int32_t numChannels, int32_t numFrames);
// Lets the effect fill the channel arrays, wrapped as for process; answers
// the effect's result (the frames written, or its negative code).
int32_t ostrel_nrt_effect_fetch(ostrel_nrt_effect_t* handle, float** planar, int32_t numChannels,
                                int32_t numFrames);
// The input frames per process call (getBlockSize); -2 for a null out.
int32_t ostrel_nrt_effect_query_a(ostrel_nrt_effect_t* handle, size_t* out);
// The output frames ready to fetch (getAvailableFrames); -2 for a null out.
int32_t ostrel_nrt_effect_query_b(ostrel_nrt_effect_t* handle, size_t* out);
// The input frames taken in before the first output (getInputLatency); -2
// for a null out.
int32_t ostrel_nrt_effect_query_c(ostrel_nrt_effect_t* handle, size_t* out);
