// The runtime's diagnostic output: printf-style lines that go to the
// print-log (and from there to standard output unless a host redirects it).
// Tests replace the sink to capture what the runtime says.
#pragma once

#include <string>

namespace ferrolin {

// The priorities of the platform log: debug for notes, error for every
// message the runtime says about a failure.
enum DiagPriority : int { kDiagDebug = 3, kDiagError = 6 };

// Receives one formatted message; the line break after it is the sink's.
using DiagSink = void (*)(int priority, const char* message);

// Formats one message and hands it to the current sink.
void Diag(int priority, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// A message without its line break: it is held and printed at the front of
// the next message of the same thread, as text without a line end would be.
void DiagWithoutBreak(int priority, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Installs a sink (null restores the print-log sink); returns the previous one.
DiagSink SetDiagSink(DiagSink sink);

// While set, this thread's messages are dropped (still counted): a caller
// that only asks whether the network takes a shape says nothing of a refusal
// it handles itself. Returns the previous setting.
bool SetDiagQuiet(bool quiet);

// The number of messages this thread has said so far (held text included):
// the network builder compares it around a step to tell whether a failing
// step said why.
unsigned long long DiagMessagesSaid();

// Why a build step is about to fail, noted where the numbers are known (a
// weight decoder, a shape rule) and said by the network builder in one line
// with the layer's name and type. Says nothing by itself; the last note of a
// thread wins, and it is kept until taken.
void NoteFailure(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The note since the last take ("" when none), and forgets it.
std::string TakeFailureNote();

// While a suffix is set, every error message of this thread ends with it:
// the network builder names the description line a layer's own messages
// come from. An empty text clears it; the previous suffix is returned.
std::string SetDiagSuffix(std::string suffix);

}  // namespace ferrolin
