// C routines of the installed webrtc-audio-processing library that its package
// exports but ships no header for. Declared once here, with the exact types of
// the library's 64-bit build.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Real DFT of n points (a power of two), in place on a[0..n-1].
//   isgn 1:  a[2k] = sum_j a[j] cos(2 pi j k / n), 0 <= k < n/2
//            a[2k+1] = sum_j a[j] sin(2 pi j k / n), 0 < k < n/2
//            a[1] = the real value at k = n/2
//   isgn -1: the inverse of that layout, giving n/2 times the signal.
// ip is the bit-reversal work area (at least 2 + sqrt(n/2) entries) and w the
// cosine/sine table (n/2 entries); ip[0] = 0 before the first call makes the
// routine build both, and it reads them unchanged on later calls of the same n.
void WebRtc_rdft(size_t n, int isgn, float* a, size_t* ip, float* w);

#ifdef __cplusplus
}
#endif
