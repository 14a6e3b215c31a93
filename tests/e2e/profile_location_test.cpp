// Where the settings file and the net file live: beside a program in a directory it can
// write, in the profile directory when the program is installed, in the directory chosen on
// the command line, and a warning (with nothing saved) when none of them can be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ProfileLocation.h"
#include "support/Sandbox.h"
#include "support/ui_fixture.h"

namespace tessorin {
namespace {

using test::Sandbox;
using test::ui::ScopedEnv;

mode_t modeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

TEST(ProfileLocation, ChoosesTheDirectoryByTheRules) {
    struct Case {
        const char* name;
        bool installed;                     // the marker beside the program's tree
        const char* configHome;             // XDG_CONFIG_HOME relative to the sandbox; null: unset
        std::optional<std::string> chosen;  // --profile, relative to the sandbox
        const char* expected;               // relative to the sandbox
        bool madePrivate;                   // the directory was made 0700
    };
    const std::vector<Case> cases = {
        {"build tree", false, "config", std::nullopt, "tree/bin", false},
        {"installed", true, "config", std::nullopt, "config/tessorin", true},
        {"installed, no XDG_CONFIG_HOME", true, nullptr, std::nullopt, "home/.config/tessorin",
         true},
        {"installed, relative XDG_CONFIG_HOME", true, "", std::nullopt, "home/.config/tessorin",
         true},
        {"chosen", false, "config", "mine/a", "mine/a", true},
        {"chosen over installed", true, "config", "mine", "mine", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.makeDir("tree/bin");
        box.makeDir("home");
        if (c.installed) {
            box.makeDir("tree/share/tessorin");
            box.writeFile("tree/share/tessorin/installed", "");
        }
        ScopedEnv home("HOME", box.path("home"));
        ScopedEnv config("XDG_CONFIG_HOME", c.configHome == nullptr ? std::nullopt
                                            : *c.configHome
                                                ? std::optional(box.path(c.configHome))
                                                : std::optional<std::string>("relative/dir"));
        std::optional<std::string> chosen;
        if (c.chosen) chosen = box.path(*c.chosen);
        ProfileLocation location = locateProfile(chosen, box.path("tree/bin/tessorin"));
        EXPECT_EQ(location.directory, box.path(c.expected));
        EXPECT_TRUE(location.writable);
        EXPECT_EQ(location.warning, "");
        if (std::string(c.expected) == "tree/bin") {
            EXPECT_EQ(location.programPath, "") << "named after the executable itself";
        } else {
            EXPECT_EQ(location.programPath, box.path(std::string(c.expected) + "/tessorin"));
        }
        if (c.madePrivate) {
            EXPECT_EQ(modeOf(box.path(c.expected)), 0700u);
        }
    }
}

TEST(ProfileLocation, SaysSoWhenNothingCanBeWritten) {
    // A regular file where a directory must be: no directory can be made there, whoever runs
    // the test (root included).
    struct Case {
        const char* name;
        bool chosen;
        const char* mentioned;
    };
    const std::vector<Case> cases = {
        {"profile directory blocked", false, "blocked/tessorin"},
        {"chosen directory blocked", true, "blocked/mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.makeDir("tree/bin");
        box.makeDir("tree/share/tessorin");
        box.writeFile("tree/share/tessorin/installed", "");
        box.writeFile("blocked", "a file, not a directory");
        ScopedEnv config("XDG_CONFIG_HOME", box.path("blocked"));
        std::optional<std::string> chosen;
        if (c.chosen) chosen = box.path("blocked/mine");
        ProfileLocation location = locateProfile(chosen, box.path("tree/bin/tessorin"));
        EXPECT_FALSE(location.writable);
        EXPECT_NE(location.warning.find(box.path(c.mentioned)), std::string::npos)
            << location.warning;
        EXPECT_NE(location.warning.find("will not be saved"), std::string::npos);
    }
}

}  // namespace
}  // namespace tessorin
