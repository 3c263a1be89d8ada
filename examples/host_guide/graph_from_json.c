/* Graph host (identify 0, a graph from JSON text): a Gain at -6 dB feeding
 * a low-pass Filter at 1 kHz, run on 48 kHz stereo in 256-frame blocks,
 * processed in place (the output buffer is the input buffer). A 100 Hz tone
 * comes out 6 dB down; a 8 kHz tone comes out far lower. */
#include <math.h>
#include <stdio.h>

#include "kivocore/kivo_core.h"

#define RATE 48000
#define CHANNELS 2
#define BLOCK 256

static const char* const kGraph =
    "{"
    "  \"version\": \"12.2.2\", \"node_id\": \"graph\", \"node_type\": \"graph_container_node\","
    "  \"nodes\": ["
    "    {\"version\": \"12.2.2\", \"node_id\": \"gain\", \"node_type\": \"processor_node\","
    "     \"processor_name\": \"Gain\","
    "     \"processor_state\": {\"version\": \"12.2.2\", \"parameters\": {\"Gain dB\": -6.0}},"
    "     \"ports\": {\"input_audio_channels\": [2], \"output_audio_channels\": [2]}},"
    "    {\"version\": \"12.2.2\", \"node_id\": \"filter\", \"node_type\": \"processor_node\","
    "     \"processor_name\": \"Filter\","
    "     \"processor_state\": {\"version\": \"12.2.2\","
    "                           \"parameters\": {\"Filter Mode\": \"LowPass\", \"Cutoff Freq\": 1000.0}},"
    "     \"ports\": {\"input_audio_channels\": [2], \"output_audio_channels\": [2]}}"
    "  ],"
    "  \"connections\": ["
    "    {\"port_type\": \"audio\", \"upstream_node_id\": \"gain\", \"upstream_port_index\": 0,"
    "     \"downstream_node_id\": \"filter\", \"downstream_port_index\": 0}"
    "  ],"
    "  \"ports\": ["
    "    {\"port_direction\": \"input\", \"port_type\": \"audio\", \"port_index\": 0,"
    "     \"internal_node_id\": \"gain\", \"internal_node_port_index\": 0},"
    "    {\"port_direction\": \"output\", \"port_type\": \"audio\", \"port_index\": 0,"
    "     \"internal_node_id\": \"filter\", \"internal_node_port_index\": 0}"
    "  ]"
    "}";

/* Level in dB of the tone after one second through the graph, measured over
 * the second half second. */
static double levelThrough(KIVOCoreHandle handle, double frequency, int32_t* status) {
  static float left[BLOCK], right[BLOCK];
  float* channels[CHANNELS] = {left, right};
  audioBuffer buffer = {CHANNELS, BLOCK, 0, channels};
  audioBlock block = {KIVOCoreDataType_AudioBuffer, 1, &buffer};
  double in = 0.0, out = 0.0;
  long n = 0;
  for (int b = 0; b < RATE / BLOCK && *status == KIVOCoreStatus_Success; ++b) {
    const int measured = b >= RATE / BLOCK / 2;
    for (int i = 0; i < BLOCK; ++i, ++n) {
      left[i] = right[i] = (float)(0.5 * sin(2.0 * 3.14159265358979323846 * frequency * n / RATE));
      if (measured) in += (double)left[i] * left[i];
    }
    *status = KIVOCoreProcess(handle, &block, &block);
    for (int i = 0; measured && i < BLOCK; ++i) out += (double)left[i] * left[i];
  }
  return 10.0 * log10((out + 1e-20) / (in + 1e-20));
}

/* Prints the library's FATAL (8), ERROR (16) and WARNING (32) lines. */
static void printProblems(const char* line, int level) {
  if (level == 8 || level == 16 || level == 32) printf("log: %s\n", line);
}

int main(void) {
  KIVOCoreLogConfig(printProblems);
  KIVOCoreHandle handle = NULL;
  resourceParameter create = {kGraph, 0, NULL}; /* no resource folders */
  int32_t status =
      KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_GraphFromJsonText, &create);
  if (status != KIVOCoreStatus_Success) {
    printf("create answered %d\nresult: FAILED\n", (int)status);
    return 1;
  }
  /* A graph renders nothing before it is prepared for a rate and the
   * longest block it will be given. */
  audioProcessorPrepareParameter prepare = {RATE, BLOCK};
  property preparation = {0, 0, 0, &prepare, sizeof prepare};
  status = KIVOCoreSetProperty(handle, KIVOCorePropertyId_Prepare, &preparation);

  double low = 0.0, high = 0.0;
  if (status == KIVOCoreStatus_Success) low = levelThrough(handle, 100.0, &status);
  if (status == KIVOCoreStatus_Success) high = levelThrough(handle, 8000.0, &status);
  KIVOCoreDestroyHandle(handle);
  if (status != KIVOCoreStatus_Success) {
    printf("a call answered %d\nresult: FAILED\n", (int)status);
    return 1;
  }
  printf("100 Hz: %.2f dB, 8 kHz: %.2f dB\n", low, high);
  const int ok = fabs(low + 6.0) < 0.5 && high < -40.0;
  printf("result: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
