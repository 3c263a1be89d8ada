// The numbering of port kinds and directions shared by graph descriptions,
// the builder, containers and the rendering context.
#pragma once

namespace Quillmar {
namespace MusicDSP {
namespace Graph {

enum class PortType : int { Audio = 0, Midi = 1, ParameterChange = 2 };

enum class PortDirection : int { Input = 0, Output = 1 };

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
