// log(e^a + e^b) without overflow: the larger argument plus the log1p of the
// smaller one's share, or the larger alone once that share is below the
// type's epsilon.
#pragma once

namespace kivo {

float LogAdd(float a, float b);
double LogAdd(double a, double b);

}  // namespace kivo
