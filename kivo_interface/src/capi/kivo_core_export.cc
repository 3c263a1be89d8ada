// The shared library's own translation unit: every exported function lives in
// kivo_capi, which is linked in whole.
