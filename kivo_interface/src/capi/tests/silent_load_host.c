/* Loading libkivocore.so writes nothing: a host that writes its own data to
 * standard output (audio, JSON) must find only that there. This program
 * links the library, touches one call that logs nothing and exits; CTest
 * fails it on any output. */
#include <stddef.h>

#include "kivocore/kivo_engine.h"

int main(void) { return KIVOEngineSetModelKey(NULL) == 0 ? 0 : 1; }
