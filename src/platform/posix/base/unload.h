// What each room gives back when the library is unloaded, called by the unload step in order.
#pragma once

namespace tavi::winmm {
// Ends the timer thread (no callback runs afterwards) and frees the service's own tables.
void ReleaseTimerService();
}  // namespace tavi::winmm

namespace tavi::output {
// Gives back the drivers' objects and libraries; later calls get the null output.
void ReleaseDrivers();
}  // namespace tavi::output
