/* The record the engine's query calls fill; declared with the engine's C
 * interface (kivocore/kivo_engine.h). A text is allocated with calloc, one
 * byte longer than the text, and belongs to the record until it is released
 * (free). */
#ifndef KIVO_ENGINE_QUERY_OBJECT_H_
#define KIVO_ENGINE_QUERY_OBJECT_H_

#include "kivocore/kivo_engine.h"

#endif /* KIVO_ENGINE_QUERY_OBJECT_H_ */
