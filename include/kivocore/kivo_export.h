/* Marks the functions and classes that libkivocore.so exports. Everything else
 * is built with hidden visibility. */
#ifndef KIVOCORE_KIVO_EXPORT_H_
#define KIVOCORE_KIVO_EXPORT_H_

#if defined(_WIN32)
#if defined(KIVO_BUILDING_LIBRARY)
#define KIVO_API __declspec(dllexport)
#else
#define KIVO_API __declspec(dllimport)
#endif
#else
#define KIVO_API __attribute__((visibility("default")))
#endif

#endif /* KIVOCORE_KIVO_EXPORT_H_ */
