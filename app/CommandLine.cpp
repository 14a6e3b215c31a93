// The command line, read by hand in this one place. getopt_long would keep its position in
// process-wide state and would read the toolkit's single-dash long options ("-style NAME")
// as clusters of short options; a table of our options and one of the toolkit's is simpler
// and lets the toolkit's options through untouched.
#include "CommandLine.h"

#include <array>
#include <string_view>

#ifndef TESSORIN_VERSION
#error "TESSORIN_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace tessorin {

namespace {

// Parsing needs to know whether the following argument belongs to an option, so that its value is
// not refused as a plain argument.
struct ToolkitOption {
    std::string_view name;  // without the leading '-'
    bool takesValue;
};

// The options the desktop toolkit reads itself (its own and those of its X11 platform), each
// also written with two dashes or as "-name=value".
constexpr std::array<ToolkitOption, 30> kToolkitOptions{{
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"reverse", false},      {"session", true},
    {"style", true},         {"stylesheet", true},
    {"widgetcount", false},  {"display", true},
    {"geometry", true},      {"fn", true},
    {"font", true},          {"bg", true},
    {"background", true},    {"fg", true},
    {"foreground", true},    {"btn", true},
    {"button", true},        {"name", true},
    {"title", true},         {"visual", true},
    {"ncols", true},         {"nograb", false},
    {"dograb", false},       {"sync", false},
}};

// Returns a pointer into the constant table, valid for the whole run, or null for a name that is
// not in it. The match is exact, so the caller first strips the dashes and any "=value".
const ToolkitOption* toolkitOption(std::string_view name) {
    for (const ToolkitOption& option : kToolkitOptions) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

}  // namespace

// Walks the arguments once, storing our own options in the result and copying the toolkit's into
// toolkitArgs. The first refusal ends the walk, and help and version stay mere flags until then,
// so an error outranks both: "--help --bogus" gives Error.
CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine result;
    // A process can be started with argc 0; argv[0] is then null and must not be stored as the
    // program's name.
    if (argc > 0) result.toolkitArgs.push_back(argv[0]);
    // Only records the refusal; the code after a call must still leave the loop or reach the loop
    // condition, which tests the action.
    auto fail = [&result](std::string message) {
        result.action = CommandLine::Action::Error;
        result.error = std::move(message);
    };
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc && result.action != CommandLine::Action::Error; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            // A lone "--" at the end is accepted; otherwise the first argument after it is the one
            // named in the error.
            if (i + 1 < argc) fail("unexpected argument '" + std::string(argv[i + 1]) + "'");
            break;
        }
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--headless") {
            result.headless = true;
        } else if (arg == "--quiet") {
            result.quiet = true;
        } else if (arg == "--minimised" || arg == "--minimized") {
            result.minimised = true;
        } else if (arg == "--web-password") {
            result.setWebPassword = true;
        } else if (arg == "--profile" || arg.substr(0, 10) == "--profile=") {
            // "--profile=" is 10 characters long, so the test above compares that prefix and the
            // value starts at index 10: "--profile=/srv/t" gives "/srv/t".
            std::string value;
            if (arg == "--profile") {
                if (i + 1 >= argc) {
                    fail("option '--profile' needs a directory");
                    break;
                }
                // Stepping i here keeps the loop from reading the directory as an option. The
                // argument is taken whatever it looks like: "--profile --quiet" names a directory
                // called "--quiet".
                value = argv[++i];
            } else {
                value = std::string(arg.substr(10));
            }
            // Both "--profile=" and a separate empty argument end up here.
            if (value.empty()) {
                fail("option '--profile' needs a directory");
                break;
            }
            // A repeated --profile replaces the earlier one.
            result.profileDir = value;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // The toolkit's own: "-name", "--name", "-name=value", "-name value".
            std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
            // Without a '=' this is npos, and substr(0, npos) below is the whole name, so one
            // lookup serves both spellings.
            size_t equals = name.find('=');
            bool inlineValue = equals != std::string_view::npos;
            const ToolkitOption* option = toolkitOption(name.substr(0, equals));
            // A flag given a value is refused too: "-reverse=1" finds its row, but takesValue is
            // false there.
            if (!option || (inlineValue && !option->takesValue)) {
                fail("unknown option '" + std::string(arg) + "'");
                break;
            }
            // Passed on unchanged, dashes and any "=value" included; the stripped name served only
            // the lookup.
            result.toolkitArgs.push_back(argv[i]);
            if (option->takesValue && !inlineValue) {
                if (i + 1 >= argc) {
                    fail("option '" + std::string(arg) + "' needs a value");
                    break;
                }
                // For "-style NAME --quiet" this takes NAME along and moves i past it, so the next
                // turn reads "--quiet".
                result.toolkitArgs.push_back(argv[++i]);
            }
        } else {
            // A single "-" comes here too, being too short for the option branch.
            fail("unexpected argument '" + std::string(arg) + "'");
        }
    }
    // The terminator is an element of the vector, so the argument count is size() - 1, as main
    // computes it.
    result.toolkitArgs.push_back(nullptr);
    if (result.action == CommandLine::Action::Error) return result;
    // Help is tested first, so it wins over version in whichever order they were given.
    if (help) {
        result.action = CommandLine::Action::Help;
    } else if (version) {
        result.action = CommandLine::Action::Version;
    }
    return result;
}

std::string usageText(bool desktop) {
    std::string text =
        "Usage: tessorin [OPTION]...\n"
        "A servent of the tessorinNet: it searches, downloads and shares files with its peers.\n"
        "\n"
        "  --headless       run without a window, even where there is a display\n"
        "  --profile DIR    keep the settings file, the net file and the web password in DIR\n"
        "  --quiet          print only the error and warning lines on standard error when\n"
        "                   headless; the first web password then goes to a file\n"
        "  --web-password   read a new web interface password from standard input and exit\n"
        "  -h, --help       show this help and exit\n"
        "  --version        show the version and exit\n"
        "\n"
        "Without --profile, the files live beside the program when its directory can be\n"
        "written, else (and always when installed) in $XDG_CONFIG_HOME/tessorin, by default\n"
        "~/.config/tessorin.\n";
    // Decides only what is printed: the parser accepts these options in a build without the
    // desktop front end as well.
    if (desktop) {
        text +=
            "\n"
            "With a display the window opens; it also takes the toolkit's own options, such as\n"
            "-style NAME, -platform NAME or -reverse.\n"
            "  --minimised      start with the window in the notification area\n";
    }
    return text;
}

std::string versionText() {
    return std::string("tessorin ") + TESSORIN_VERSION + "\n";
}

}  // namespace tessorin
