// Where an instrument adds its output: the first sample of the left and the
// right channel buffer.
#pragma once

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {

struct ChannelPointers {
  float* left = nullptr;
  float* right = nullptr;
};

}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
