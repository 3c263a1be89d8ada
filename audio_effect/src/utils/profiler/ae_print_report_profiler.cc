#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "audio_effect/src/utils/profiler/ae_instrument_profiler.h"

namespace {

// The root's one call, and its inclusive range from what its sections took.
void closeRoot(ae_profile_node* root) {
  if (root->calls == 0) {
    const ae_time self = ae_time_add(root->pending, ae_time_diff(ae_profiler_now(), root->start));
    ae_time_zero(&root->pending);
    root->self_min = root->self_max = self;
    root->self_total = ae_time_add(root->self_total, self);
    root->calls = 1;
  }
  root->min = ae_time_add(root->self_min, root->child_time);
  root->max = ae_time_add(root->self_max, root->child_time);
}

// Fills each node's total bottom-up; answers the sum over the chain.
ae_time aggregate(ae_profile_node* node) {
  ae_time chain{0};
  for (; node; node = node->next) {
    node->total = ae_time_add(node->self_total, aggregate(node->first_child));
    chain = ae_time_add(chain, node->total);
  }
  return chain;
}

uintmax_t shown(const ae_profiler_state* state, ae_time t) {
  return static_cast<uintmax_t>(state->convert(t.t_value));
}

void printNode(FILE* file, int level, const ae_profile_node* node, const ae_profiler_state* state) {
  char indent[AE_PROFILER_MAX_LEVELS + 2];
  std::memset(indent, '|', static_cast<size_t>(level));
  indent[level] = '\t';
  indent[level + 1] = '\0';
  const char* unit = state->unit_name;
  if (!node->pn_up) {
    std::fprintf(file, "%s+ Node Name   : %s\n", indent, node->name);
    std::fprintf(file, "%s| Child Total    : %ju %s\n", indent,
                 shown(state, ae_time_diff(node->total, node->self_total)), unit);
    std::fprintf(file, "%s| Child Min      : %ju %s\n", indent,
                 shown(state, ae_time_diff(node->min, node->self_min)), unit);
    std::fprintf(file, "%s| Child Max      : %ju %s\n", indent,
                 shown(state, ae_time_diff(node->max, node->self_max)), unit);
    std::fprintf(file, "%s| Total          : %ju %s\n", indent, shown(state, node->total), unit);
  } else {
    std::fprintf(file, "%s+ Node Name        : %s\n", indent, node->name);
    std::fprintf(file, "%s| Total            : %ju %s\n", indent, shown(state, node->total), unit);
    std::fprintf(file, "%s| Max  : %ju %s\n", indent, shown(state, node->max), unit);
    std::fprintf(file, "%s| Min  : %ju %s\n", indent, shown(state, node->min), unit);
    std::fprintf(file, "%s| Avg  : %.4f %s\n", indent,
                 ae_time_average(ae_time{state->convert(node->total.t_value)}, node->calls), unit);
    std::fprintf(file, "%s| Number of Calls                 : %d\n", indent,
                 static_cast<int>(node->calls));
  }
  std::fprintf(file, "%s|\n", indent);
}

}  // namespace

extern "C" {

void ae_profiler_finish(ae_profiler_state* state) {
  closeRoot(&state->root);
  aggregate(&state->root);
  std::strcpy(state->unit_name, "Null");
  state->convert = ae_profiler_identity;
}

void ae_profiler_print_tree(FILE* file, int level, const ae_profile_node* node,
                            const ae_profiler_state* state) {
  // Pre-order, newest child first; enter keeps the tree within the levels.
  for (; node && level < AE_PROFILER_MAX_LEVELS; node = node->next) {
    printNode(file, level, node, state);
    ae_profiler_print_tree(file, level + 1, node->first_child, state);
  }
}

}  // extern "C"
