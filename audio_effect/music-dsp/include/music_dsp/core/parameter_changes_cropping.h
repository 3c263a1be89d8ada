// Cuts parameter automation at range edges while keeping its value
// continuous there: each cut adds a point holding the value at the edge.
#pragma once

#include "music_dsp/core/parameter_changes.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

// Edge points at from and to (values taken at the edges clamped into
// [lo, hi]) and, when [from, to] meets [lo, hi], the automation of their
// common part; every point moved by offset. Fixed-capacity adds. Does
// nothing unless lo <= hi.
void cropParameterChanges(const ParameterChanges& source, ParameterChanges& destination,
                          double lo, double hi, double from, double to, double offset);
// Per queue: a point at a, the points of [a, b], a point at b, each moved by
// offset; growing adds when growing, fixed-capacity adds otherwise.
void copyParameterChangesWithEdges(const ParameterChanges& source, ParameterChanges& destination,
                                   double a, double b, double offset, bool growing);
// The automation of [a, b] moved to start at 0, in a new buffer. Allocates.
ParameterChanges cropParameterChangesToRange(const ParameterChanges& source, double a, double b);

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
