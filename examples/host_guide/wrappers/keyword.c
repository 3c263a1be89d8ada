/* Runs spot_keywords of docs/MODELS.md ("Worked example: a keyword
 * container") on the two containers the guide's steps sealed, over half a
 * second of a quiet tone: with its own keyword table the first container
 * fires "ni3-hao3"; the lexicon container, given the list "zai4-jian4 -9",
 * fires "zai4-jian4", as the guide works out. */
#include <math.h>

#include KIVO_GUIDE_BLOCK

#define SAMPLES 8000

int main(void) {
  static float tone[SAMPLES];
  for (int i = 0; i < SAMPLES; ++i) tone[i] = 0.1f * (float)sin(0.2 * i);
  char keyword[64] = "";
  const int table = spot_keywords("keyword.kivo", NULL, tone, SAMPLES, keyword, sizeof keyword);
  printf("keyword table: %d detections, the last \"%s\"\n", table, keyword);
  int ok = table > 0 && strcmp(keyword, "ni3-hao3") == 0;
  strcpy(keyword, "");
  const int lexicon = spot_keywords("keyword_lexicon.kivo", "zai4-jian4 -9\n", tone, SAMPLES,
                                    keyword, sizeof keyword);
  printf("lexicon and list: %d detections, the last \"%s\"\n", lexicon, keyword);
  ok = ok && lexicon > 0 && strcmp(keyword, "zai4-jian4") == 0;
  return ok ? 0 : 1;
}
