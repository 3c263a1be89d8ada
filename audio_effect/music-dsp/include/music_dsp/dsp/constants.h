// Numeric constants shared by the signal primitives and the graph.
#pragma once

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace Constants {

// The spacing of 32-bit floats at 1.0 (2^-23), used as a double.
constexpr double epsilon_float = 1.1920928955078125e-7;

}  // namespace Constants
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
