/* Time values of the effect layer's profiler: one unsigned tick count. */
#ifndef AUDIO_EFFECT_UTILS_PROFILER_AE_INSTRUMENT_TIME_H_
#define AUDIO_EFFECT_UTILS_PROFILER_AE_INSTRUMENT_TIME_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ae_time {
  uint64_t t_value;
} ae_time;

void ae_time_zero(ae_time* t);
ae_time ae_time_add(ae_time a, ae_time b);
/* a - b; 0 when b is later than a. */
ae_time ae_time_diff(ae_time a, ae_time b);
int ae_time_less(ae_time a, ae_time b);
/* a / calls; 0 for no calls. */
double ae_time_average(ae_time a, uint32_t calls);
/* The clock. It reads 0 in this build: reports show the tree, the call counts
 * and the layout, every time being 0. */
ae_time ae_profiler_now(void);

#ifdef __cplusplus
}
#endif

#endif /* AUDIO_EFFECT_UTILS_PROFILER_AE_INSTRUMENT_TIME_H_ */
