/* Runs load_resource of docs/MODELS.md ("A pass-through denoiser") on the
 * guide's resource.xml, beside the two containers its steps sealed: both
 * models load, under the task types the XML gives them. */
#include <stdio.h>
#include <string.h>

#include KIVO_GUIDE_BLOCK

int main(void) {
  KIVOEngine engine = NULL;
  const int32_t status = load_resource("resource.xml", &engine);
  QueryObject loaded = {0, 0.0f, false, NULL};
  const int32_t queried = KIVOEngineQuery(engine, "task_type", KIVO_QUERY_STRING, &loaded);
  const int ok = status == 0 && queried == 0 && loaded.string_value != NULL &&
                 strcmp(loaded.string_value, "denoise_16k\ntwo_layer_model") == 0;
  printf("load_resource answered %d; task types: %s\n", (int)status,
         loaded.string_value != NULL ? loaded.string_value : "(none)");
  KIVOReleaseQueryObj(&loaded);
  KIVOEngineFree(engine);
  return ok ? 0 : 1;
}
