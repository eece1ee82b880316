/*
 * Passes fixed tone patterns to the shared beeper, each step giving a pitch in Hz and a length in
 * milliseconds; the spawn alert rises through three tones and lasts 500 ms in all.
 */
#include "spawnstrip/sound.h"

#include <vector>

namespace spawnstrip {
namespace {

const std::vector<beeper::Step> SPAWN_ALERT = {{880, 110}, {0, 30}, {1175, 110}, {0, 30}, {1568, 220}};
const std::vector<beeper::Step> CLICK = {{1500, 25}};
const std::vector<beeper::Step> RECORDED = {{1200, 80}, {0, 20}, {1600, 120}};

} // namespace

bool HAS_WINSOUND() {
    return beeper::available();
}

void SoundManager::play_spawn_alert() {
    beeper::play(SPAWN_ALERT);
}
void SoundManager::play_click() {
    beeper::play(CLICK);
}
void SoundManager::play_recorded() {
    beeper::play(RECORDED);
}
void SoundManager::wait_idle() {
    beeper::wait_idle();
}

} // namespace spawnstrip
