// The per-wave service timer. (Starting it and its tick come with the transport.)
#include "front/wave.h"

namespace tavi {

void KillServiceTimer(WaveState* state) {
    if (state->timerId == 0) return;
    timeKillEvent(state->timerId);
    timeEndPeriod(state->timerPeriod);
    state->timerId = 0;
}

}  // namespace tavi
