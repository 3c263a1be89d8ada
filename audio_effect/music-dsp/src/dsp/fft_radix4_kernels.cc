// The baseline builds of the radix-4 transform: scalar everywhere, SSE2 on
// x86 (part of every x86-64 processor).
#include "audio_effect/music-dsp/src/dsp/fft_radix4_engine.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace radix4 {

const Kernels& scalarKernels() { return Engine<Scalar>::table(); }

#if defined(__SSE2__)
const Kernels& sse2Kernels() { return Engine<Sse>::table(); }
#endif

}  // namespace radix4
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
