#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tessorin {

// What the command line asks for. Parsed once in main, before anything starts.
struct CommandLine {
    enum class Action {
        Run,      // start the servent
        Help,     // print the usage on standard output, exit 0
        Version,  // print the version on standard output, exit 0
        Error,    // print `error` and the usage on standard error, exit 2
    };
    Action action = Action::Run;
    // --headless: no window even where there is a display.
    bool headless = false;
    // --quiet: of the status lines on standard error in headless mode, only the errors and
    // warnings (and where the first web password was kept).
    bool quiet = false;
    // --minimised (or --minimized): the desktop window starts in the notification area.
    bool minimised = false;
    // --web-password: read a new web interface password from standard input, store its hash
    // in the profile directory, and exit.
    bool setWebPassword = false;
    // --profile DIR: the directory of the settings file, the net file and the web password.
    std::optional<std::string> profileDir;
    // argv[0] followed by the desktop toolkit's own options, in their order, for the toolkit
    // to read; null-terminated like argv. Points into the argv that was parsed.
    std::vector<char*> toolkitArgs;
    // Why the command line was refused (Action::Error).
    std::string error;
};

// Reads `argv`. Options may come in any order; "--profile DIR" and "--profile=DIR" are the
// same; "--" ends the options. No plain arguments are taken.
CommandLine parseCommandLine(int argc, char** argv);

// The usage text, ending in a line end; `desktop` adds the toolkit's options.
std::string usageText(bool desktop);

// "tessorin <version>\n", the one version number of the build.
std::string versionText();

}  // namespace tessorin
