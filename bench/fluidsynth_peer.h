// FluidSynth as the instruments' peer: whether it and its General MIDI sound
// font are installed, a chord written as a MIDI file, and the wall time of
// one FluidSynth render of a MIDI file with reverb and chorus off.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "music_dsp/core/midi_event_buffer.h"
#include "music_dsp/file/midi_file.h"

namespace fluidsynth_peer {

inline const char* const kSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

inline bool Available() {
  return std::system("command -v fluidsynth >/dev/null 2>&1") == 0 &&
         std::filesystem::exists(kSoundFont);
}

// `count` notes from `firstNote` up, all held for `seconds` at 120 bpm.
inline bool WriteChord(const std::string& path, int firstNote, int count, double seconds) {
  using namespace Quillmar::MusicDSP;
  File::MidiFile::MidiFileData data;
  data.info.tempo = 120.0;
  Core::MidiEventBuffer track(static_cast<std::size_t>(2 * count + 2));
  for (int v = 0; v < count; ++v) {
    Core::MidiEvent on;
    on.type = 0x90;
    on.data1 = static_cast<std::uint8_t>(firstNote + v);
    on.data2 = 100;
    Core::MidiEvent off = on;
    off.type = 0x80;
    off.time = 2.0 * seconds;  // beats at 120 bpm
    track.addEvent(on);
    track.addEvent(off);
  }
  data.tracks.push_back(track);
  return File::MidiFile::saveMidiFile(path, data);
}

// The command that renders the MIDI file to a 48 kHz WAV with reverb and
// chorus off. The program's runtime, home and temporary folders are the
// WAV's own folder (the benchmark's mkdtemp folder, removed by it), so its
// sound-server client leaves nothing in the system's temporary folder.
inline std::string RenderCommand(const std::string& midiPath, const std::string& wavPath) {
  const std::string folder = std::filesystem::path(wavPath).parent_path().string();
  return "XDG_RUNTIME_DIR='" + folder + "' HOME='" + folder + "' TMPDIR='" + folder +
         "' fluidsynth -ni -R 0 -C 0 -F " + wavPath + " -r 48000 " + kSoundFont + " " +
         midiPath + " >/dev/null 2>&1";
}

// Seconds of one render of the file; 0 when it fails.
inline double RenderSeconds(const std::string& midiPath, const std::string& wavPath) {
  const std::string command = RenderCommand(midiPath, wavPath);
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return 0.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace fluidsynth_peer
