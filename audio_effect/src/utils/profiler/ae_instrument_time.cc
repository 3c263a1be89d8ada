#include "audio_effect/src/utils/profiler/ae_instrument_time.h"

extern "C" {

void ae_time_zero(ae_time* t) { t->t_value = 0; }

ae_time ae_time_add(ae_time a, ae_time b) { return ae_time{a.t_value + b.t_value}; }

ae_time ae_time_diff(ae_time a, ae_time b) {
  return ae_time{a.t_value >= b.t_value ? a.t_value - b.t_value : 0};
}

int ae_time_less(ae_time a, ae_time b) { return a.t_value < b.t_value; }

double ae_time_average(ae_time a, uint32_t calls) {
  return calls == 0 ? 0.0 : static_cast<double>(a.t_value) / calls;
}

ae_time ae_profiler_now(void) { return ae_time{0}; }

}  // extern "C"
