// The headless front end: start-up, a 20 ms tick loop that runs posted commands after each
// tick, and the orderly shut-down when the system asks the process to end.
#include <time.h>

#include "core/Application.h"
#include "platform/Process.h"

namespace {

void sleepUntil(timespec& next) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        if (tessorin::platform::terminationRequested()) return;
    }
}

void advance(timespec& t, long ms) {
    t.tv_nsec += ms * 1000000L;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
}

}  // namespace

int main() {
    tessorin::platform::installTerminationHandlers();
    tessorin::Application app;
    if (app.startUp() != 0) return 1;

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!app.quitRequested()) {
        advance(next, 20);
        sleepUntil(next);
        if (tessorin::platform::terminationRequested()) {
            app.closeMainWindow();
            break;
        }
        if (app.timerRunning()) app.tick();
        app.runPostedCommands();
        // A late loop does not try to catch up with the ticks it missed.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > next.tv_sec + 1) next = now;
    }
    app.tearDown();
    return 0;
}
