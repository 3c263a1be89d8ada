#include "music_dsp/instruments/ddsp_ferrolin_decoder.h"

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace DDSPEffect {

// The one instantiation the library runs.
template class DDSPFerrolinDecoder<ferrolin::Thrustor, DDSPFerrolinUtilities<ferrolin::Thrustor>>;

}  // namespace DDSPEffect
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
