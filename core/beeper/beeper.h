#pragma once
// Beeps made of generated tones. A pattern plays on a short-lived thread of its own and the call
// returns at once; the tones come from a Beeper, which tests replace to record them. Without an
// audio output nothing sounds and nothing fails.
#include <memory>
#include <vector>

namespace beeper {

class Beeper {
public:
    virtual ~Beeper() = default;
    // Whether anything can sound; asked on the calling thread before a pattern's thread starts.
    virtual bool available() = 0;
    // Both block on the calling beep thread until done; false ends the pattern.
    virtual bool tone(int freq_hz, int duration_ms) = 0;
    virtual bool pause(int duration_ms) = 0;
};

struct Step {
    int freq_hz; // 0: a pause
    int ms;
};

// Replaces the beeper (null: the system's, a generated tone on the default audio output).
// Returns the previous one. Patterns already playing keep the beeper they started with.
std::shared_ptr<Beeper> set_beeper(std::shared_ptr<Beeper> beeper);

// Whether the beeper can sound; for the system beeper, whether an audio output exists, detected
// once on first use.
bool available();

// Plays `steps` on a thread of its own; returns at once. Silent when nothing can sound.
void play(const std::vector<Step>& steps);

// The short two-note chime of an information message (the system's asterisk sound).
const std::vector<Step>& ASTERISK();
inline void play_asterisk() {
    play(ASTERISK());
}

// Waits for every pattern still playing. It also runs while the application object goes away, so
// no beep thread outlives it.
void wait_idle();

} // namespace beeper
