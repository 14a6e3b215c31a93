#pragma once
#include <optional>

#include "application/Application.h"

namespace tessorin {

// Runs the servent with its desktop window: start-up, the Qt event loop with the 20 ms
// timer, and the orderly shut-down at Close or at SIGTERM, SIGINT or SIGHUP (the handlers
// must be installed before). The exit code, or nothing, having started nothing, when there
// is no display to draw on (neither DISPLAY nor WAYLAND_DISPLAY set, or no windowing
// system could be reached). `options` says where the files live; its front end is set here.
// With `startMinimised` the window starts in the notification area (as the setting
// "startminimised" also asks). Main thread only, once per process.
std::optional<int> runDesktop(int& argc, char** argv, AppOptions options = {},
                              bool startMinimised = false);

}  // namespace tessorin
