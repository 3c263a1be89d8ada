// Whether the processor and the operating system support AVX with FMA, asked
// once per process. Every AVX/FMA kernel of the runtime is gated on it.
#pragma once

namespace ferrolin {

// False as well when the environment sets FERROLIN_NO_AVX=1 at the first call,
// which lets the SSE and scalar paths be tested on any machine.
bool CpuHasAvxFma();

}  // namespace ferrolin
