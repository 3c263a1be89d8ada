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

}  // namespace ferrolin
