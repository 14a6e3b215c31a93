// The command line of the real executable: the answers that start nothing, the refusals with
// exit code 2, the profile directory a headless run keeps its files in, and the toolkit's own
// options reaching the toolkit; and the parser's split of our options from the toolkit's.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "support/ProgramRun.h"
#include "support/Sandbox.h"
#include "support/ServentProcess.h"

namespace tessorin {
namespace {

using test::ProgramRun;
using test::Sandbox;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

constexpr int kWaitMs = 10000;

// A copy of the executable in its own sandbox, with HOME and the XDG directories inside it
// and no display.
struct Copy {
    Sandbox box;
    std::string program;
    Env env;

    Copy() : program(box.programPath()) {
        std::filesystem::copy_file(TESSORIN_EXECUTABLE, program);
        env = {{"HOME", box.path("home")},
               {"XDG_CONFIG_HOME", box.path("home/.config")},
               {"DISPLAY", std::nullopt},
               {"WAYLAND_DISPLAY", std::nullopt},
               {"QT_QPA_PLATFORM", std::nullopt}};
        box.makeDir("home");
    }
    bool wroteAnything() const {
        return box.exists("tessorin.ini") || box.exists("tessorin.net") ||
               box.exists("home/.config/tessorin");
    }
};

bool desktopBuild() {
    test::ProgramResult help = test::runProgram(TESSORIN_EXECUTABLE, {"--help"});
    return help.out.find("toolkit") != std::string::npos;
}

struct AnswerCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* out;  // expected inside standard output ("" for none at all)
    const char* err;  // expected inside standard error ("" for none at all)
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class Answers : public ::testing::TestWithParam<AnswerCase> {};

// None of these starts a servent: nothing listens, no file is written, the answer is at once.
TEST_P(Answers, AnswerWithoutStarting) {
    const AnswerCase& c = GetParam();
    Copy copy;
    test::ProgramResult r = test::runProgram(copy.program, c.args, copy.env, kWaitMs);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (*c.out) {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out, "");
    }
    if (*c.err) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Usage: tessorin [OPTION]..."), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(copy.wroteAnything());
}

const std::string kVersionLine = std::string("tessorin ") + TESSORIN_VERSION + "\n";

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Answers,
    ::testing::Values(
        AnswerCase{"Version", {"--version"}, 0, kVersionLine.c_str(), ""},
        AnswerCase{"ShortHelp", {"-h"}, 0, "Usage: tessorin [OPTION]...\n", ""},
        AnswerCase{"LongHelp", {"--help"}, 0, "--profile DIR", ""},
        AnswerCase{"HelpWinsOverRun", {"--headless", "--quiet", "--help"}, 0, "--headless", ""},
        AnswerCase{"HelpBeforeVersion", {"--version", "-h"}, 0, "Usage:", ""},
        AnswerCase{"UnknownLong", {"--bogus"}, 2, "", "tessorin: unknown option '--bogus'\n"},
        AnswerCase{"UnknownShort", {"-x"}, 2, "", "unknown option '-x'"},
        AnswerCase{"UnknownEvenWithHelp", {"--help", "--nope"}, 2, "", "unknown option '--nope'"},
        AnswerCase{"ProfileWithoutDir", {"--profile"}, 2, "", "'--profile' needs a directory"},
        AnswerCase{"ProfileEmpty", {"--profile="}, 2, "", "'--profile' needs a directory"},
        AnswerCase{"PlainArgument", {"song.mp3"}, 2, "", "unexpected argument 'song.mp3'"},
        AnswerCase{"ArgumentAfterEnd", {"--", "--help"}, 2, "", "unexpected argument '--help'"},
        AnswerCase{"ToolkitFlagWithValue", {"-reverse=1"}, 2, "", "unknown option '-reverse=1'"},
        AnswerCase{"ToolkitOptionWithoutValue", {"-style"}, 2, "", "'-style' needs a value"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(CommandLine, ParserSplitsOurOptionsFromTheToolkits) {
    struct Case {
        std::vector<std::string> args;
        bool headless;
        bool quiet;
        std::optional<std::string> profile;
        std::vector<std::string> toolkit;  // after argv[0]
    };
    const std::vector<Case> cases = {
        {{}, false, false, std::nullopt, {}},
        {{"--headless", "--quiet"}, true, true, std::nullopt, {}},
        {{"--profile", "/p"}, false, false, "/p", {}},
        {{"--profile=/q", "--profile", "/r"}, false, false, "/r", {}},
        {{"-style", "fusion", "--headless", "-reverse"},
         true,
         false,
         std::nullopt,
         {"-style", "fusion", "-reverse"}},
        {{"--platform=offscreen", "-stylesheet=a.qss", "--profile", "-style"},
         false,
         false,
         "-style",
         {"--platform=offscreen", "-stylesheet=a.qss"}},
        {{"-qwindowtitle", "--headless"},
         false,
         false,
         std::nullopt,
         {"-qwindowtitle", "--headless"}},
        {{"--quiet", "--"}, false, true, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = {"tessorin"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
        CommandLine parsed = parseCommandLine(static_cast<int>(storage.size()), argv.data());
        std::string shown = ::testing::PrintToString(c.args);
        ASSERT_EQ(parsed.action, CommandLine::Action::Run) << shown << parsed.error;
        EXPECT_EQ(parsed.headless, c.headless) << shown;
        EXPECT_EQ(parsed.quiet, c.quiet) << shown;
        EXPECT_EQ(parsed.profileDir, c.profile) << shown;
        ASSERT_EQ(parsed.toolkitArgs.size(), c.toolkit.size() + 2) << shown;
        EXPECT_STREQ(parsed.toolkitArgs.front(), "tessorin");
        EXPECT_EQ(parsed.toolkitArgs.back(), nullptr);
        for (size_t i = 0; i < c.toolkit.size(); ++i)
            EXPECT_EQ(parsed.toolkitArgs[i + 1], c.toolkit[i]) << shown;
    }
}

std::string settingOf(const std::string& ini, const std::string& key) {
    size_t at = ini.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return ini.substr(at, ini.find('\n', at) - at);
}

// Runs the copy with `args` until it listens on `port`, then ends it with SIGTERM.
void runUntilListeningThenTerm(const Copy& copy, const std::vector<std::string>& args, int port,
                               const Env& extraEnv = {}) {
    Env env = copy.env;
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    ProgramRun run(copy.program, args, env, copy.box.root());
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(test::waitForListening(port, kWaitMs)) << run.standardError();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(kWaitMs), 0) << run.standardError();
}

TEST(CommandLine, ProfileDirectoryHoldsTheFilesAndTheIdentifierStays) {
    Copy copy;
    const int port = test::freeLoopbackPort();
    copy.box.makeDir("profile");
    copy.box.writeFile("profile/tessorin.ini", test::quietIni(port, "webenabled=0\n"));
    const std::vector<std::string> args = {
        "--headless", "--quiet", "--profile", copy.box.path("profile/"), "-style", "fusion"};
    runUntilListeningThenTerm(copy, args, port);
    ASSERT_TRUE(copy.box.exists("profile/tessorin.net"));
    const std::string id = settingOf(copy.box.readFile("profile/tessorin.ini"), "clientid128");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_FALSE(copy.wroteAnything()) << "files beside the program or in the default profile";

    runUntilListeningThenTerm(copy, args, port);
    EXPECT_EQ(settingOf(copy.box.readFile("profile/tessorin.ini"), "clientid128"), id);
}

TEST(CommandLine, ToolkitOptionsReachTheToolkit) {
    if (!desktopBuild()) GTEST_SKIP() << "built without the desktop front end";
    // A display that is not there, and a platform that would need it: only the toolkit's
    // own -platform option on the command line lets the window come up (offscreen).
    Copy copy;
    const int port = test::freeLoopbackPort();
    copy.box.writeFile("tessorin.ini", test::quietIni(port, "webenabled=0\n"));
    runUntilListeningThenTerm(copy, {"-platform", "offscreen"}, port,
                              {{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", "xcb"}});
    EXPECT_TRUE(copy.box.exists("tessorin.net"));
}

}  // namespace
}  // namespace tessorin
