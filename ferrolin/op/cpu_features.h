// Whether the processor and the operating system support AVX with FMA, asked
// once per process. Every AVX/FMA kernel of the runtime is gated on it.
//
// FERROLIN_NO_AVX set to anything but "" or "0" when the question is first
// asked makes the answer false for the rest of the process, so a whole run
// (a host, or the test suite) takes the SSE and scalar paths.
#pragma once

namespace ferrolin {

bool CpuHasAvxFma();

// Whether a value of FERROLIN_NO_AVX (null when unset) turns AVX/FMA off.
bool AvxFmaDisabledByEnvironment(const char* value);

// Makes CpuHasAvxFma answer false while set, so tests can run the SSE and
// scalar paths on any machine. Code that chooses its kernel at load keeps
// the choice it made; set the switch before building what is under test.
void SetAvxFmaDisabledForTesting(bool disabled);

// Whether the processor and the operating system also support AVX-512
// (F, VL, BW and DQ, with the opmask and all 32 wide registers saved): the
// gate of every AVX-512 kernel. It never holds where CpuHasAvxFma() does
// not. FERROLIN_NO_AVX512 turns it off for the process as FERROLIN_NO_AVX
// turns AVX off (same values), leaving the AVX/FMA paths in place.
bool CpuHasAvx512();

// The same for AVX-512 alone: tests run the AVX/FMA kernels on a machine
// that has AVX-512 with it set.
void SetAvx512DisabledForTesting(bool disabled);

}  // namespace ferrolin
