#pragma once
#include <optional>
#include <string>

namespace tessorin {

// Where the settings file, the net file and the web password live for this run.
struct ProfileLocation {
    // The directory holding them.
    std::string directory;
    // The path they are named after (AppOptions::programPath): "<directory>/tessorin", or
    // empty for the executable's own path when they live beside it.
    std::string programPath;
    // False when nothing can be written there: the servent runs, but saves nothing.
    bool writable = true;
    // For standard error and the window when not writable; empty otherwise.
    std::string warning;
};

// The marker an installed copy carries, relative to the executable's directory: an
// installed program keeps its files in the profile directory even where its own directory
// could be written (as root, or in a relocated tree).
inline constexpr const char* kInstalledMarker = "../share/tessorin/installed";

// Chooses the directory. `chosen` (--profile) wins and is made (0700) when missing. Else the
// executable's directory when it can be written and the program is not installed. Else the
// profile directory $XDG_CONFIG_HOME/tessorin ($HOME/.config/tessorin when XDG_CONFIG_HOME is
// unset or not absolute), made 0700 when missing.
ProfileLocation locateProfile(const std::optional<std::string>& chosen,
                              const std::string& executablePath);

}  // namespace tessorin
