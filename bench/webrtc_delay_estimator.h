// The delay estimator routines of the installed webrtc-audio-processing
// library, which its package exports but ships no header for; benchmarks
// only. A far-end instance keeps the history of far spectra; a near-end
// instance, bound to it, answers the delay in blocks for each near spectrum
// (-1 before it has one, -2 on an error).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void* WebRtc_CreateDelayEstimatorFarend(int spectrum_size, int history_size);
void WebRtc_FreeDelayEstimatorFarend(void* handle);
int WebRtc_InitDelayEstimatorFarend(void* handle);
int WebRtc_AddFarSpectrumFloat(void* handle, const float* far_spectrum, int spectrum_size);

void* WebRtc_CreateDelayEstimator(void* farend_handle, int max_lookahead);
void WebRtc_FreeDelayEstimator(void* handle);
int WebRtc_InitDelayEstimator(void* handle);
int WebRtc_DelayEstimatorProcessFloat(void* handle, const float* near_spectrum, int spectrum_size);

#ifdef __cplusplus
}
#endif
