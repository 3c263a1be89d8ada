/* Runs run_two_layer of docs/MODELS.md ("Worked example: two layers") on the
 * container the guide's steps sealed, for two inputs, against
 * y = W2 relu(W1 x + b1) + b2 computed here from the guide's own weights
 * file (two_layer.weights, in the same folder). */
#include <math.h>

#include KIVO_GUIDE_BLOCK

int main(void) {
  float v[12 + 3 + 12 + 4];
  FILE* weights = fopen("two_layer.weights", "r");
  int read = 0;
  while (weights != NULL && read < 31 && fscanf(weights, "%f", &v[read]) == 1) ++read;
  if (weights != NULL) fclose(weights);
  if (read != 31) {
    printf("two_layer.weights holds %d numbers, not 31\n", read);
    return 1;
  }
  const float* w1 = v;
  const float* b1 = v + 12;
  const float* w2 = v + 15;
  const float* b2 = v + 27;
  const float inputs[2][4] = {{1.0f, -2.0f, 0.5f, 3.0f}, {-0.3f, 0.8f, 2.5f, -1.0f}};
  int ok = 1;
  for (int n = 0; n < 2; ++n) {
    float y[4] = {0};
    if (run_two_layer("two_layer.kivo", inputs[n], y) != 0) return 1;
    double h[3];
    for (int j = 0; j < 3; ++j) {
      double s = b1[j];
      for (int k = 0; k < 4; ++k) s += (double)w1[j * 4 + k] * inputs[n][k];
      h[j] = s > 0.0 ? s : 0.0;
    }
    for (int j = 0; j < 4; ++j) {
      double s = b2[j];
      for (int k = 0; k < 3; ++k) s += (double)w2[j * 3 + k] * h[k];
      printf("input %d, output %d: %.6f (%.6f)\n", n, j, y[j], s);
      ok = ok && fabs(y[j] - s) <= 1e-5 * fmax(1.0, fabs(s));
    }
  }
  return ok ? 0 : 1;
}
