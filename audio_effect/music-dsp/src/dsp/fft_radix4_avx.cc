// The AVX/FMA build of the radix-4 transform, compiled with -mavx -mfma (see
// audio_effect/music-dsp/CMakeLists.txt). Only called when
// ferrolin::CpuHasAvxFma() holds.
#if defined(__x86_64__) || defined(__i386__)
#include "audio_effect/music-dsp/src/dsp/fft_radix4_engine.h"

namespace Quillmar {
namespace MusicDSP {
namespace DSP {
namespace radix4 {

const Kernels& avxFmaKernels() { return Engine<Avx>::table(); }

}  // namespace radix4
}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
#endif
