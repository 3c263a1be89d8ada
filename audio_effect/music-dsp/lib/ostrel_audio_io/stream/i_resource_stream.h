// The seekable byte stream through which every encoded resource (an audio
// file, a text inside an archive) is read. Exported with the file source,
// whose factory takes one.
#pragma once

#include <cstdint>
#include <string>

#include "kivocore/kivo_export.h"

namespace ostrel {

class KIVO_API IResourceStream {
 public:
  // The name or path of the resource.
  virtual std::string getPath() = 0;
  // Copies at most count bytes into buffer; answers the number copied, 0 at
  // the end of the data.
  virtual uint64_t read(void* buffer, uint64_t count) = 0;
  // whence: 0 from the start, 1 from the current position, 2 from the end.
  // Any result of 0 or more is success, a negative one failure.
  virtual int32_t seek(int64_t offset, int32_t whence) = 0;
  virtual int64_t tell() = 0;
  virtual uint64_t size() = 0;
  // Releases what the stream holds open; may do nothing.
  virtual void close() = 0;
  virtual ~IResourceStream();
};

}  // namespace ostrel
