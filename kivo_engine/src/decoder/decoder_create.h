// The decoder factory: a decoder by the decoder_type text of a model XML.
#pragma once

#include <memory>
#include <string>

#include "kivo_engine/src/decoder/basic_decoder.h"

namespace kivo {

// A new, uninitialised decoder for the type name (exact, case-sensitive), or
// null for a type this library does not run: "none" and the empty text
// quietly, every other name with a WARNING line saying why.
std::shared_ptr<BasicDecoder> CreateDecoder(const std::string& decoder_type);

}  // namespace kivo
