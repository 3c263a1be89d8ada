/* Creates an "agc" handle (identify 302), runs one second of a quiet 16 kHz
 * tone through it in 10 ms blocks and destroys it; exits 0 when every call
 * succeeded and the output is audio. Built against an installed kivocore. */
#include <math.h>
#include <stdio.h>

#include "kivocore/kivo_core.h"

int main(void) {
  audio3ACreateParameter create = {16000, 1};
  KIVOCoreHandle handle = NULL;
  int status = KIVOCoreCreateHandleByIdentify(&handle, KIVOCoreIdentify_Effect_AGC, &create);
  if (status != 0 || handle == NULL) {
    fprintf(stderr, "create failed: %d\n", status);
    return 1;
  }
  float input[160], output[160];
  float* in_channels[1] = {input};
  float* out_channels[1] = {output};
  double energy = 0.0;
  for (int block = 0; block < 100 && status == 0; ++block) {
    for (int i = 0; i < 160; ++i) {
      input[i] = 0.01f * (float)sin(2.0 * 3.14159265358979 * 440.0 * (block * 160 + i) / 16000.0);
    }
    audioBuffer in_buffer = {1, 160, 0, in_channels};
    audioBuffer out_buffer = {1, 160, 0, out_channels};
    KIVOCoreBlock in_block = {KIVOCoreDataType_AudioBuffer, 1, &in_buffer};
    KIVOCoreBlock out_block = {KIVOCoreDataType_AudioBuffer, 1, &out_buffer};
    status = KIVOCoreProcess(handle, &in_block, &out_block);
    for (int i = 0; i < 160; ++i) energy += (double)output[i] * output[i];
  }
  const int destroyed = KIVOCoreDestroyHandle(handle);
  if (status != 0 || destroyed != 0 || !(energy > 0.0)) {
    fprintf(stderr, "process %d, destroy %d, output energy %g\n", status, destroyed, energy);
    return 1;
  }
  printf("agc through the installed library: output energy %.3g\n", energy);
  return 0;
}
