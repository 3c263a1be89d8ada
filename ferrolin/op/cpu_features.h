// Whether the processor and the operating system support AVX with FMA, asked
// once per process. Every AVX/FMA kernel of the runtime is gated on it.
#pragma once

namespace ferrolin {

bool CpuHasAvxFma();

// Makes CpuHasAvxFma answer false while set, so tests can run the SSE and
// scalar paths on any machine. Code that chooses its kernel at load keeps
// the choice it made; set the switch before building what is under test.
void SetAvxFmaDisabledForTesting(bool disabled);

}  // namespace ferrolin
