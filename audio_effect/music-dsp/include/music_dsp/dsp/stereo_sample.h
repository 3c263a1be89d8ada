// One stereo frame: the unit the instruments' voices render and filter.
#pragma once

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

struct StereoSample {
  float left = 0.0f;
  float right = 0.0f;
};

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
