/* The record the engine's query calls fill: exactly one field, chosen by
 * the caller's type code (1 the integer, 0 the float, 3 the bool, 8 the
 * text). A text is allocated with calloc, one byte longer than the text, and
 * belongs to the record until it is released (free). */
#ifndef KIVO_ENGINE_QUERY_OBJECT_H_
#define KIVO_ENGINE_QUERY_OBJECT_H_

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QueryObject {
  int32_t int_value;
  float float_value;
  bool bool_value;
  char* string_value;
} QueryObject;

#ifdef __cplusplus
}
#endif

#endif  /* KIVO_ENGINE_QUERY_OBJECT_H_ */
