/* Runs use_own_key of docs/MODELS.md ("The key") in the folder of the
 * guide's files, where two_layer.kivo is sealed with the built-in key: with
 * a key of the host's own set, the container no longer opens (314); a text
 * under 16 bytes is refused and leaves that key; NULL brings the built-in key
 * back, and the container opens again. */
#include KIVO_GUIDE_BLOCK

static int32_t opens(void) {
  KIVOEngine engine = NULL;
  const int32_t status = KIVOEngineCreateFromFile(&engine, "two_layer.kivo", NULL, 4);
  KIVOEngineFree(engine);
  return status;
}

int main(void) {
  int ok = opens() == 0;
  ok = ok && use_own_key("a key text of the host's own");
  ok = ok && opens() == 314;
  ok = ok && !use_own_key("too short");
  ok = ok && opens() == 314;
  ok = ok && use_own_key(NULL);
  ok = ok && opens() == 0;
  printf("%s\n", ok ? "the key was set, kept and reset as the guide says" : "the key did not behave");
  return ok ? 0 : 1;
}
