// C routines of the installed webrtc-audio-processing library that its package
// exports but ships no header for. Declared once here, with the exact types of
// the library's 64-bit build.
#pragma once

#include <stddef.h>
#include <stdint.h>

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

// The same transform for n = 128 in the library's vector form (SSE2 or NEON
// where the processor has it), with its tables built in: the results agree
// with WebRtc_rdft within float rounding. a must be 16-byte aligned.
// aec_rdft_init selects the routines and must have run once before either
// transform. Each run (the library's own echo canceller runs it too) ends
// with the same selection, and every routine it may select on the way
// computes the same step of the transform.
void aec_rdft_init(void);
void aec_rdft_forward_128(float* a);
void aec_rdft_inverse_128(float* a);

// Legacy automatic gain control. An instance is created, initialised for a
// level range, a mode (0 unchanged, 1 adaptive analog, 2 adaptive digital,
// 3 fixed digital) and a rate of 8000, 16000, 32000 or 48000 Hz, then fed
// 10 ms frames split into num_bands bands of `samples` 16-bit samples (80 at
// 8000 Hz, else 160). The int routines answer 0, or -1 on refusal.
typedef struct {
  int16_t targetLevelDbfs;    // output target, dB below full scale; 0..31
  int16_t compressionGaindB;  // largest digital gain, dB
  uint8_t limiterEnable;      // 0 or 1
} WebRtcAgcConfig;

void* WebRtcAgc_Create(void);
void WebRtcAgc_Free(void* agcInst);
int WebRtcAgc_Init(void* agcInst, int32_t minLevel, int32_t maxLevel, int16_t agcMode, uint32_t fs);
// Passed by value; a refused configuration leaves the gain curve as it was.
int WebRtcAgc_set_config(void* agcInst, WebRtcAgcConfig config);
// Scales micIn in place as a microphone at micLevelIn would.
int WebRtcAgc_VirtualMic(void* agcInst, int16_t* const* micIn, size_t num_bands, size_t samples,
                         int32_t micLevelIn, int32_t* micLevelOut);
// out may be the same bands as inNear.
int WebRtcAgc_Process(void* agcInst, const int16_t* const* inNear, size_t num_bands,
                      size_t samples, int16_t* const* out, int32_t inMicLevel,
                      int32_t* outMicLevel, int16_t echo, uint8_t* saturationWarning);

#ifdef __cplusplus
}
#endif
