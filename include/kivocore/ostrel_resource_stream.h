/* The seekable byte stream through which the library reads an encoded
 * resource (an audio file, an entry of an archive). A host that keeps its
 * audio somewhere of its own (a pack, a network cache) derives from it and
 * hands it to ostrel::FileSource::createFromStream. */
#ifndef KIVOCORE_OSTREL_RESOURCE_STREAM_H_
#define KIVOCORE_OSTREL_RESOURCE_STREAM_H_

#include <cstdint>
#include <string>

#include "kivocore/kivo_export.h"

namespace ostrel {

class KIVO_API IResourceStream {
 public:
  /* The name or path of the resource. */
  virtual std::string getPath() = 0;
  /* Copies at most count bytes into buffer; answers the number copied, 0 at
   * the end of the data. */
  virtual std::uint64_t read(void* buffer, std::uint64_t count) = 0;
  /* whence: 0 from the start, 1 from the current position, 2 from the end.
   * Any result of 0 or more is success, a negative one failure. */
  virtual std::int32_t seek(std::int64_t offset, std::int32_t whence) = 0;
  virtual std::int64_t tell() = 0;
  virtual std::uint64_t size() = 0;
  /* Releases what the stream holds open; may do nothing. */
  virtual void close() = 0;
  virtual ~IResourceStream();
};

}  // namespace ostrel

#endif /* KIVOCORE_OSTREL_RESOURCE_STREAM_H_ */
