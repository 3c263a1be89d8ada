/* A hierarchical profiler placed by hand: code enters and leaves named
 * sections, which nest into a tree below "Root-Node"; each node counts its
 * calls and its own and inclusive time, and a report writes the tree to a
 * text file. One process-wide instance, no lock: it serves one thread.
 *
 * Misuse is harmless: a leave with the root current, an enter deeper than the
 * tree allows or a report with sections still open does nothing (the report
 * answers null), and every call before ae_profiler_init is ignored. */
#ifndef AUDIO_EFFECT_UTILS_PROFILER_AE_INSTRUMENT_PROFILER_H_
#define AUDIO_EFFECT_UTILS_PROFILER_AE_INSTRUMENT_PROFILER_H_

#include <stdint.h>
#include <stdio.h>

#include "audio_effect/src/utils/profiler/ae_instrument_time.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sections may nest this deep below the root. */
#define AE_PROFILER_MAX_LEVELS 25

typedef struct ae_profile_node {
  struct ae_profile_node* pn_up;
  struct ae_profile_node* next;
  struct ae_profile_node* first_child; /* the newest child */
  char* name;
  ae_time self_total;
  ae_time self_min;
  ae_time self_max;
  ae_time total;
  ae_time min;
  ae_time max;
  uint32_t calls;
  ae_time start;
  ae_time pending;
  ae_time child_time;
} ae_profile_node;

typedef struct ae_profiler_state {
  uint64_t (*convert)(uint64_t ticks);
  char unit_name[16];
  ae_profile_node root;
  char root_name[16];
  ae_profile_node* current;
  int depth;
} ae_profiler_state;

ae_profile_node* ae_profiler_init(void);
void ae_profiler_enter(const char* name, int flag);
/* Closes the current section whatever the name says. */
void ae_profiler_leave(const char* name, int flag);
/* Writes the report ("profile_report.log" for a null or empty name); the
 * profiler state, or null when the file cannot be opened. */
ae_profiler_state* ae_profiler_report(const char* fileName);
/* Frees every section; initialise again before further use. */
void ae_profiler_release(void);

/* Called with 1 on enter and 0 on leave when a flag is set; does nothing. */
void ae_profiler_hook(int entering);
uint64_t ae_profiler_identity(uint64_t ticks);

/* The report's pieces (ae_print_report_profiler). */
void ae_profiler_finish(ae_profiler_state* state);
void ae_profiler_print_tree(FILE* file, int level, const ae_profile_node* node,
                            const ae_profiler_state* state);

#ifdef __cplusplus
}
#endif

#endif /* AUDIO_EFFECT_UTILS_PROFILER_AE_INSTRUMENT_PROFILER_H_ */
