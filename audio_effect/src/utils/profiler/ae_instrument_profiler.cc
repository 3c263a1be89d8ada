#include "audio_effect/src/utils/profiler/ae_instrument_profiler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

ae_profiler_state g_state;
bool g_initialised = false;

ae_time minOf(ae_time a, ae_time b) { return ae_time_less(a, b) ? a : b; }
ae_time maxOf(ae_time a, ae_time b) { return ae_time_less(a, b) ? b : a; }

// One zero-filled allocation: the node, then its name.
ae_profile_node* newNode(const char* name, ae_profile_node* parent) {
  const size_t length = std::strlen(name);
  void* memory = std::calloc(1, sizeof(ae_profile_node) + length + 1);
  if (!memory) return nullptr;
  auto* node = static_cast<ae_profile_node*>(memory);
  node->name = reinterpret_cast<char*>(node + 1);
  std::memcpy(node->name, name, length + 1);
  node->pn_up = parent;
  node->next = parent->first_child;
  parent->first_child = node;
  return node;
}

void freeChain(ae_profile_node* node) {
  while (node) {
    ae_profile_node* next = node->next;
    freeChain(node->first_child);
    std::free(node);
    node = next;
  }
}

}  // namespace

extern "C" {

void ae_profiler_hook(int) {}

uint64_t ae_profiler_identity(uint64_t ticks) { return ticks; }

ae_profile_node* ae_profiler_init(void) {
  std::memset(&g_state, 0, sizeof g_state);
  std::strcpy(g_state.root_name, "Root-Node");
  g_state.root.name = g_state.root_name;
  g_state.root.start = ae_profiler_now();
  g_state.current = &g_state.root;
  g_state.convert = ae_profiler_identity;
  g_initialised = true;
  return &g_state.root;
}

void ae_profiler_enter(const char* name, int flag) {
  if (!g_initialised || !name || g_state.depth >= AE_PROFILER_MAX_LEVELS - 1) return;
  ae_profile_node* current = g_state.current;
  current->pending = ae_time_add(current->pending, ae_time_diff(ae_profiler_now(), current->start));
  ae_profile_node* child = current->first_child;
  while (child && std::strcmp(child->name, name) != 0) child = child->next;
  if (!child && !(child = newNode(name, current))) return;
  if (flag) ae_profiler_hook(1);
  g_state.current = child;
  ++g_state.depth;
  child->start = ae_profiler_now();
}

void ae_profiler_leave(const char*, int flag) {
  if (!g_initialised) return;
  ae_profile_node* node = g_state.current;
  ae_profile_node* parent = node->pn_up;
  if (!parent) return;  // the root is never left
  const ae_time self = ae_time_add(node->pending, ae_time_diff(ae_profiler_now(), node->start));
  ae_time_zero(&node->pending);
  const ae_time inclusive = ae_time_add(node->child_time, self);
  if (node->calls == 0) {
    node->self_min = node->self_max = self;
    node->min = node->max = inclusive;
  } else {
    node->self_min = minOf(node->self_min, self);
    node->self_max = maxOf(node->self_max, self);
    node->min = minOf(node->min, inclusive);
    node->max = maxOf(node->max, inclusive);
  }
  node->self_total = ae_time_add(node->self_total, self);
  parent->child_time = ae_time_add(parent->child_time, inclusive);
  ae_time_zero(&node->child_time);
  ++node->calls;
  if (flag) ae_profiler_hook(0);
  g_state.current = parent;
  --g_state.depth;
  parent->start = ae_profiler_now();
}

ae_profiler_state* ae_profiler_report(const char* fileName) {
  // A report covers a closed tree: every section entered has been left.
  if (!g_initialised || g_state.current != &g_state.root) return nullptr;
  const char* path = fileName && *fileName ? fileName : "profile_report.log";
  FILE* file = std::fopen(path, "wt");
  if (!file) return nullptr;
  ae_profiler_finish(&g_state);
  ae_profiler_print_tree(file, 0, &g_state.root, &g_state);
  std::fclose(file);
  return &g_state;
}

void ae_profiler_release(void) {
  if (!g_initialised) return;
  freeChain(g_state.root.first_child);
  // The root keeps its stale child link until the next ae_profiler_init,
  // which every further use needs; nothing may walk the tree before it.
  g_initialised = false;
}

}  // extern "C"
