/* A C11 host of the model engine's interface against its public header and
 * the shared library alone: the query record's layout, engine creation
 * statuses with their handles, null handles and the query release. Exits
 * non-zero on any failed check. */
#include <stddef.h>
#include <stdio.h>

#include "kivocore/kivo_engine.h"

/* Checks the query record's offsets at compile time, then walks one main through engines without a
   usable model, null handles and the key setter. Some failed creations still hand out an engine,
   which main uses and frees, while another must leave the handle alone. Failures are counted in
   g_failures, which becomes the exit code. */
_Static_assert(offsetof(QueryObject, int_value) == 0, "QueryObject.int_value");
_Static_assert(offsetof(QueryObject, float_value) == 4, "QueryObject.float_value");
_Static_assert(offsetof(QueryObject, bool_value) == 8, "QueryObject.bool_value");
_Static_assert(offsetof(QueryObject, string_value) == 16, "QueryObject.string_value");

static int g_failures;

static void check(int ok, const char* what, int detail) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s (%d)\n", what, detail);
    ++g_failures;
  }
}

int main(void) {
  KIVOEngine engine = NULL;
  int32_t status = KIVOEngineCreate("", &engine, "all");
  /* A status other than 0 does not mean a null handle here: the engine exists and has to be freed. */
  check(status == 311 && engine != NULL, "KIVOEngineCreate without resource", status);
  check(KIVOEngineFree(engine) == 0, "KIVOEngineFree", 0);
  check(KIVOEngineFree(NULL) == 0, "KIVOEngineFree(NULL)", 0);

  /* A creation from a missing file must not write the handle, so it starts from a recognisable
     address that is only compared, never used. */
  KIVOEngine unchanged = (KIVOEngine)&g_failures;
  status = KIVOEngineCreateFromFile(&unchanged, "no/such", NULL, 4);
  check(status == 210 && unchanged == (KIVOEngine)&g_failures, "KIVOEngineCreateFromFile", status);

  engine = NULL;
  status = KIVOEngineCreateFromBuffer(&engine, NULL, 0, NULL, 4);
  check(status == 460 && engine != NULL, "KIVOEngineCreateFromBuffer(NULL)", status);
  /* The 7 must survive: a string query fills string_value and leaves int_value as it was. */
  QueryObject query = {7, 0.5f, true, NULL};
  status = KIVOEngineQuery(engine, "task_type", KIVO_QUERY_STRING, &query);
  check(status == 0 && query.int_value == 7 && query.string_value != NULL &&
            query.string_value[0] == '\0',
        "KIVOEngineQuery of an engine without models", status);
  KIVOReleaseQueryObj(&query);
  check(KIVOEngineQuery(engine, "task_type", KIVO_QUERY_STRING, NULL) == 110, "null record", 0);
  check(KIVOEngineAddModel(NULL, "x", "t", 1) == 310, "KIVOEngineAddModel(NULL)", 0);
  check(KIVOEngineDeleteModel(engine, "t") == 0, "KIVOEngineDeleteModel of nothing", 0);
  check(KIVOEngineFree(engine) == 0, "KIVOEngineFree", 0);

  check(KIVOExecutorStart(NULL) == 110, "KIVOExecutorStart(NULL)", 0);
  check(KIVOExecutorQuery(NULL, "k", 1, &query) == 110, "KIVOExecutorQuery(NULL)", 0);
  check(KIVOExecutorFree(NULL) == 0, "KIVOExecutorFree(NULL)", 0);
  /* This record was released once already, so a repeated release must also answer 0. */
  check(KIVOReleaseQueryObj(&query) == 0 && KIVOReleaseQueryObj(NULL) == 0, "release", 0);

  /* 14 characters are too few and give 240; the 20 characters of the next key are accepted. */
  check(KIVOEngineSetModelKey("under 16 bytes") == 240, "a short key is refused", 0);
  check(KIVOEngineSetModelKey("A_KEY_OF_20_BYTES!!!") == 0, "a host's own key", 0);
  check(KIVOEngineSetModelKey(NULL) == 0, "back to the built-in key", 0);

  if (g_failures == 0) printf("engine C host: all checks passed\n");
  return g_failures == 0 ? 0 : 1;
}
