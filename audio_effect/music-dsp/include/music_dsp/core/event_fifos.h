// The lock-free queues that carry MIDI events and parameter changes between
// threads and between blocks.
#pragma once

#include "music_dsp/core/midi_event.h"
#include "music_dsp/core/parameter_change.h"
#include "music_dsp/core/spsc_fifo.h"

namespace Quillmar {
namespace MusicDSP {
namespace Core {

using MidiEventFifo = SpscFifo<MidiEvent>;
using ParameterChangeFifo = SpscFifo<ParameterChange>;

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
