#pragma once
// The strips' three beep patterns. Each call plays its pattern on a short-lived thread of its own
// and returns at once; the tones come from a Beeper, which tests replace to record them.
#include "core/beeper/beeper.h"

#include <memory>

namespace spawnstrip {

// The tone layer is shared with the farm window (core/beeper).
using Beeper = beeper::Beeper;

// Replaces the beeper (null: the system's, a generated tone on the default audio output).
// Returns the previous one. Patterns already playing keep the beeper they started with.
using beeper::set_beeper;

// True when the beeper can sound; for the system beeper, whether an audio output exists,
// detected once on first use.
bool HAS_WINSOUND();

class SoundManager {
public:
    SoundManager() = delete;

    static void play_spawn_alert(); // 880, 1175, 1568 Hz rising
    static void play_click();       // 1500 Hz, 25 ms
    static void play_recorded();    // 1200 then 1600 Hz

    // Waits for every pattern still playing. The strip manager calls it when it is destroyed, and it
    // runs again while the application object goes away, so no beep thread outlives either.
    static void wait_idle();
};

} // namespace spawnstrip
