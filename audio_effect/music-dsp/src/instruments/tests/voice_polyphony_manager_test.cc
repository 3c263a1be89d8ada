/*
 * Tests how notes are shared out among voices, using mock voices that record calls and make no
 * sound. Rig joins the mocks, a real keyboard state and the manager; its on and off send one key
 * event and then age the busy voices, so that voices started by different events differ in age.
 * Tests then compare the list of voice states, in voice order, with what poly, mono or legato mode
 * should leave behind.
 */
#include "music_dsp/instruments/voice_polyphony_manager.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace Quillmar {
namespace MusicDSP {
namespace Instruments {
namespace {

// Records what the allocator asks of it; ages advance with render().
class MockVoice : public IVoice {
 public:
  void reset() override { state = VoiceState::Free, age = 0; }
  bool isFree() const override { return state == VoiceState::Free; }
  VoiceState getState() const override { return state; }
  // Going through reset first puts the age back to 0, so a restarted voice counts as the youngest.
  // The starts counter survives, which lets the legato test tell a retune from a restart.
  void startNote(int note_, float velocity_) override {
    reset();
    state = VoiceState::Playing;
    note = note_;
    velocity = velocity_;
    ++starts;
  }
  // A stolen voice stays stolen when its key goes up. A free voice, however, would turn Released,
  // so an expected Free state also proves that the manager left that voice alone.
  void release() override {
    if (state != VoiceState::Stolen) state = VoiceState::Released;
  }
  // A stolen mock never finishes its fade; it stays Stolen until reset or startNote is called.
  void steal() override { state = VoiceState::Stolen; }
  void setNote(int note_) override { note = note_; }
  void setVelocity(float velocity_) override { velocity = velocity_; }
  int getNote() const override { return note; }
  int getAgeInSamples() const override { return age; }
  void setSustainPedal(float value) override { pedal = value; }

  VoiceState state = VoiceState::Free;
  int note = -1, age = 0, starts = 0;
  float velocity = 0.0f, pedal = 0.0f;
};

struct Rig {
  explicit Rig(int numVoices, VoicingMode mode, int polyphony = 8)
      : mocks(static_cast<std::size_t>(numVoices)), voices(static_cast<std::size_t>(numVoices)) {
    // The list points into mocks, which must not be resized afterwards or the pointers would
    // dangle.
    for (auto& mock : mocks) voices.push_back(&mock);
    manager.setVoicingMode(mode);
    manager.setPolyphony(polyphony);
  }
  // Ageing after the event means that a voice just started is still at age 0 while the manager
  // chooses victims.
  void on(int note, float velocity = 0.5f) {
    manager.noteOn(voices, keyboard, note, velocity);
    render();
  }
  void off(int note) {
    manager.noteOff(voices, keyboard, note);
    render();
  }
  void render() {
    for (auto& mock : mocks) {
      // Free voices do not age, so their age stays at 0 until they are started.
      if (!mock.isFree()) mock.age += 100;
    }
  }
  std::vector<VoiceState> states() const {
    std::vector<VoiceState> result;
    for (const auto& mock : mocks) result.push_back(mock.state);
    return result;
  }

  std::vector<MockVoice> mocks;
  VoiceList voices;
  MidiKeyboardState keyboard;
  VoicePolyphonyManager manager;
};

constexpr int A = 57, B = 59, C = 60, D = 62;
using S = VoiceState;

TEST(VoicePolyphonyManager, PolyStealsTheOldestBeyondItsPolyphony) {
  Rig rig(3, VoicingMode::Poly, 2);
  rig.on(A);
  rig.on(B);
  // The third voice is free and takes C, which makes three sounding against a limit of two. A has
  // age 200 and B 100, so A is stolen.
  rig.on(C);
  EXPECT_EQ(rig.states(), (std::vector<S>{S::Stolen, S::Playing, S::Playing}));
  EXPECT_EQ(rig.mocks[2].note, C);
}

TEST(VoicePolyphonyManager, PolyTakesAFreeVoiceElseTheOldestReleased) {
  Rig rig(2, VoicingMode::Poly, 2);
  rig.on(A);
  rig.off(A);
  rig.on(B);  // a free voice is left
  EXPECT_EQ(rig.mocks[1].note, B);
  EXPECT_EQ(rig.states(), (std::vector<S>{S::Released, S::Playing}));
  rig.off(B);
  // At this point A's voice has age 400 and B's 200. Reusing A's leaves two sounding, which is
  // within the polyphony, so nothing is stolen.
  rig.on(C);  // both released: the older one, A's
  EXPECT_EQ(rig.mocks[0].note, C);
  EXPECT_EQ(rig.states(), (std::vector<S>{S::Playing, S::Released}));
}

TEST(VoicePolyphonyManager, MonoFallsBackToTheLastHeldKey) {
  Rig rig(3, VoicingMode::Mono);
  rig.on(A, 0.3f);
  rig.on(B, 0.9f);
  EXPECT_EQ(rig.states(), (std::vector<S>{S::Stolen, S::Playing, S::Free}));
  rig.off(B);
  // A again, on a fresh voice, with B's velocity; B's voice fades.
  EXPECT_EQ(rig.mocks[2].note, A);
  EXPECT_FLOAT_EQ(rig.mocks[2].velocity, 0.9f);
  EXPECT_EQ(rig.states(), (std::vector<S>{S::Stolen, S::Stolen, S::Playing}));
  // Voice 0 also carries note A and gets the release too, but it is Stolen and ignores it.
  rig.off(A);
  EXPECT_EQ(rig.mocks[2].state, S::Released);
}

TEST(VoicePolyphonyManager, LegatoRetunesThePlayingVoice) {
  Rig rig(3, VoicingMode::Legato);
  rig.on(A);
  rig.on(B, 0.8f);
  EXPECT_EQ(rig.mocks[0].starts, 1);  // no restart
  EXPECT_EQ(rig.mocks[0].note, B);
  EXPECT_FLOAT_EQ(rig.mocks[0].velocity, 0.8f);
  rig.off(B);
  EXPECT_EQ(rig.mocks[0].note, A);
  EXPECT_EQ(rig.mocks[0].starts, 1);
  EXPECT_EQ(rig.states(), (std::vector<S>{S::Playing, S::Free, S::Free}));

  // Two playing voices, as after a switch from Poly: Mono for that note.
  Rig two(3, VoicingMode::Poly);
  two.on(A);
  two.on(B);
  two.manager.setVoicingMode(VoicingMode::Legato);
  two.on(C);
  EXPECT_EQ(two.states(), (std::vector<S>{S::Stolen, S::Stolen, S::Playing}));
  EXPECT_EQ(two.mocks[2].note, C);
}

TEST(VoicePolyphonyManager, RepeatedAndUnheldKeys) {
  Rig rig(3, VoicingMode::Poly);
  rig.on(A);
  // The manager releases the first voice itself, then the new note takes the next free one. The
  // keyboard ends up with one entry for the key, not two.
  rig.on(A);  // released, then pressed again
  EXPECT_EQ(rig.states(), (std::vector<S>{S::Released, S::Playing, S::Free}));
  EXPECT_EQ(rig.keyboard.getNumberOfHeldNotes(), 1);

  // Starting the mock directly bypasses the keyboard, so the later note-off finds no held key and
  // must do nothing.
  rig.mocks[2].startNote(D, 1.0f);  // a voice playing a key the keyboard does not hold
  rig.off(D);
  EXPECT_EQ(rig.mocks[2].state, S::Playing);
}

TEST(VoicePolyphonyManager, AllNotesOffAndPedalReachEveryVoice) {
  for (const bool immediately : {false, true}) {
    Rig rig(3, VoicingMode::Poly);
    rig.on(A);
    rig.on(B);
    rig.manager.allNotesOff(rig.voices, rig.keyboard, immediately);
    const S busy = immediately ? S::Stolen : S::Released;
    EXPECT_EQ(rig.states(), (std::vector<S>{busy, busy, S::Free}));
    EXPECT_EQ(rig.keyboard.getNumberOfHeldNotes(), 0);
  }
  Rig rig(3, VoicingMode::Poly);
  rig.on(A);
  rig.manager.setSustainPedal(rig.voices, 1.0f);
  // The two free voices must receive the pedal as well as the playing one.
  for (const auto& mock : rig.mocks) EXPECT_EQ(mock.pedal, 1.0f);
}

TEST(VoicePolyphonyManager, AnEmptyVoiceListPlaysNothing) {
  for (const auto mode : {VoicingMode::Mono, VoicingMode::Legato, VoicingMode::Poly}) {
    Rig rig(0, mode);
    // Keys are still tracked without voices, so the held count rises to 2 and returns to 0.
    rig.on(A);
    rig.on(B);
    rig.off(B);
    rig.off(A);
    EXPECT_EQ(rig.keyboard.getNumberOfHeldNotes(), 0);
  }
  EXPECT_NE(makeVoicePolyphonyManager(), nullptr);
}

}  // namespace
}  // namespace Instruments
}  // namespace MusicDSP
}  // namespace Quillmar
