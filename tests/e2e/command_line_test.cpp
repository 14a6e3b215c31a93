// The command line of the real executable: the answers that start nothing, the refusals with
// exit code 2, the profile directory a headless run keeps its files in, and the toolkit's own
// options reaching the toolkit; and the parser's split of our options from the toolkit's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// The longest a test waits for something to happen, not a fixed delay.
constexpr int kWaitMs = 10000;

// A copy of the executable in its own sandbox, with HOME and the XDG directories inside it
// and no display.
struct Copy {
    // Members are initialised in the order they are declared, so box has to stay ahead of program,
    // which takes its path from it.
    Sandbox box;
    std::string program;
    Env env;

    Copy() : program(box.programPath()) {
        std::filesystem::copy_file(TESSORIN_EXECUTABLE, program);
        // nullopt marks a variable the child runs without, which differs from an empty value.
        // Without these entries the display settings of whoever runs the tests would reach the
        // child.
        env = {{"HOME", box.path("home")},
               {"XDG_CONFIG_HOME", box.path("home/.config")},
               {"DISPLAY", std::nullopt},
               {"WAYLAND_DISPLAY", std::nullopt},
               {"QT_QPA_PLATFORM", std::nullopt}};
        // Only home itself is made. home/.config/tessorin therefore exists later only if the
        // program created it, which wroteAnything() relies on.
        box.makeDir("home");
    }
    // Looks in both places a run without --profile may use: beside the program and in the
    // configuration directory under home.
    bool wroteAnything() const {
        return box.exists("tessorin.ini") || box.exists("tessorin.net") ||
               box.exists("home/.config/tessorin");
    }
};

// Asks the executable itself by looking for the word "toolkit" in its help. A change to that
// wording also decides which tests are skipped.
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

// Lets GoogleTest show the case by name instead of by its bytes.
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
    // An empty expectation is a demand of its own: the stream must then hold nothing at all, so an
    // answer cannot leak into the error stream or a refusal into the output.
    if (*c.out) {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out, "");
    }
    if (*c.err) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // A refusal carries the usage text as well, and on standard error, so standard output
        // stays empty for a script that reads it.
        EXPECT_NE(r.err.find("Usage: tessorin [OPTION]..."), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(copy.wroteAnything());
}

// AnswerCase keeps only a pointer into this string, so it has to live as long as the cases do; a
// temporary would leave the pointer dangling.
const std::string kVersionLine = std::string("tessorin ") + TESSORIN_VERSION + "\n";

// The whole line is read before anything is answered: help wins over a version asked for earlier,
// yet an unknown option after --help is still refused. After "--" everything is a plain argument,
// so "--help" there is refused as one. -reverse takes no value, which makes "-reverse=1" an
// unknown option as a whole. The case names become test names and may hold only letters, digits
// and underscores.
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
    // The last --profile wins: "--profile=/q --profile /r" gives /r. An option that needs a value
    // takes the next argument even when that looks like an option, so "--profile -style" names a
    // directory called "-style", and "-qwindowtitle --headless" hands both words to the toolkit
    // and leaves headless false. Toolkit options keep their order, with ours taken out from
    // between them.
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
        // argv points into these strings, so storage must be complete before the first pointer is
        // taken and must outlive the parsed result, which is compared below.
        std::vector<std::string> storage = {"tessorin"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& s : storage) argv.push_back(s.data());
        // argv ends with a null pointer that argc does not count, as main() receives it; hence
        // storage.size() and not argv.size() in the call.
        argv.push_back(nullptr);
        CommandLine parsed = parseCommandLine(static_cast<int>(storage.size()), argv.data());
        std::string shown = ::testing::PrintToString(c.args);
        ASSERT_EQ(parsed.action, CommandLine::Action::Run) << shown << parsed.error;
        EXPECT_EQ(parsed.headless, c.headless) << shown;
        EXPECT_EQ(parsed.quiet, c.quiet) << shown;
        EXPECT_EQ(parsed.profileDir, c.profile) << shown;
        // Two more than the options: the program name in front and the null at the end. Three
        // toolkit words make five entries, and option i stands at i + 1.
        ASSERT_EQ(parsed.toolkitArgs.size(), c.toolkit.size() + 2) << shown;
        EXPECT_STREQ(parsed.toolkitArgs.front(), "tessorin");
        EXPECT_EQ(parsed.toolkitArgs.back(), nullptr);
        for (size_t i = 0; i < c.toolkit.size(); ++i)
            EXPECT_EQ(parsed.toolkitArgs[i + 1], c.toolkit[i]) << shown;
    }
}

// Finds the value of a key at the start of a line; the newline in the search keeps "port" from
// matching inside a longer key, and means a key on the very first line is not found. In
// "[tessorin]\nport=80\n" the match is at 10, and 10 + 4 + 2 gives 16, where "80" begins. A
// missing key and an empty value both give "".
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
    // Extra entries come after the copy's own because they may name the same variable: the copy
    // runs without DISPLAY, and the toolkit test sets it again.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    ProgramRun run(copy.program, args, env, copy.box.root());
    ASSERT_TRUE(run.start());
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on to its own
    // checks.
    ASSERT_TRUE(test::waitForListening(port, kWaitMs)) << run.standardError();
    run.signal(SIGTERM);
    // Waiting for the end matters as much as the code: callers read the files next, and the
    // program must have finished writing them.
    EXPECT_EQ(run.wait(kWaitMs), 0) << run.standardError();
}

TEST(CommandLine, ProfileDirectoryHoldsTheFilesAndTheIdentifierStays) {
    Copy copy;
    const int port = test::freeLoopbackPort();
    copy.box.makeDir("profile");
    copy.box.writeFile("profile/tessorin.ini", test::quietIni(port, "webenabled=0\n"));
    // The directory is given with a trailing slash, and a toolkit option comes along on a headless
    // run; neither may stop the start.
    const std::vector<std::string> args = {
        "--headless", "--quiet", "--profile", copy.box.path("profile/"), "-style", "fusion"};
    runUntilListeningThenTerm(copy, args, port);
    ASSERT_TRUE(copy.box.exists("profile/tessorin.net"));
    const std::string id = settingOf(copy.box.readFile("profile/tessorin.ini"), "clientid128");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_FALSE(copy.wroteAnything()) << "files beside the program or in the default profile";

    // The second run starts from the file the first one left, so an unchanged identifier shows
    // that it was read back and not made anew.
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

// Another user runs a copy that lies in a directory owned by root, as an installed program
// lies in /usr/bin (the test needs root to be that other user: CI's case; skipped otherwise).
TEST(CommandLine, AnotherUserBesideARootOwnedProgram) {
    // The customary number of the user nobody. The setpriv arguments below spell out the same
    // number and must change with it.
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    // Under /tmp (not TMPDIR, which may lie where the other user cannot pass).
    std::string root = "/tmp/tessorin-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so root has to be a
    // modifiable string. It creates the directory with mode 0700, which the chmod below opens so
    // that the other user can pass through.
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    // Removes the tree from a destructor, so it also goes when an ASSERT returns early. The error
    // code overload reports a failure without throwing, which a destructor must not do.
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{root};
    ::chmod(root.c_str(), 0755);
    const std::string program = root + "/bin/tessorin";
    // Made by root and never handed over, so the other user can run the program but write nothing
    // beside it.
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::copy_file(TESSORIN_EXECUTABLE, program);
    ::chmod(program.c_str(), 0755);
    // The other user's own configuration directory, and one it may read but not write.
    const std::string own = root + "/own";
    const std::string readOnly = root + "/read-only";
    // Parents stand before their children, so each directory gets its mode set here whatever the
    // umask is.
    for (const std::string& dir : {own, own + "/tessorin", readOnly, readOnly + "/tessorin"}) {
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0755);
    }
    // Only this pair changes hands. The read-only pair stays with root at mode 0755, which lets
    // others read and enter but not write.
    ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown((own + "/tessorin").c_str(), kNobody, kNobody), 0);

    struct Case {
        const char* name;
        std::string configHome;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"profile directory it can write", own, true},
        {"nothing it can write", readOnly, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = test::freeLoopbackPort();
        const std::string ini = c.configHome + "/tessorin/tessorin.ini";
        {
            std::ofstream out(ini, std::ios::trunc);
            out << test::quietIni(port, "webenabled=0\n");
        }
        // The file follows its directory: the other user owns it where saving should work, and
        // root keeps it where it should not.
        ASSERT_EQ(::chown(ini.c_str(), c.saved ? kNobody : 0, c.saved ? kNobody : 0), 0);
        // setpriv changes the user and then turns into the program by exec, so the signal below
        // reaches the servent itself. HOME is the root-owned directory, which offers no other
        // place to write.
        ProgramRun run("/usr/bin/setpriv",
                       {"--reuid=65534", "--regid=65534", "--clear-groups", program, "--headless"},
                       {{"HOME", root},
                        {"XDG_CONFIG_HOME", c.configHome},
                        {"DISPLAY", std::nullopt},
                        {"WAYLAND_DISPLAY", std::nullopt}},
                       root);
        ASSERT_TRUE(run.start());
        // It runs either way, from the settings it could read.
        ASSERT_TRUE(test::waitForListening(port, kWaitMs)) << run.standardError();
        run.signal(SIGTERM);
        const int code = run.wait(kWaitMs);
        const std::string err = run.standardError();
        // Holds in both cases: the program's directory is not writable, even when it is the only
        // one left to try.
        EXPECT_FALSE(std::filesystem::exists(root + "/bin/tessorin.ini"));
        EXPECT_FALSE(std::filesystem::exists(root + "/bin/tessorin.net"));
        if (c.saved) {
            EXPECT_EQ(code, 0) << err;
            EXPECT_TRUE(std::filesystem::exists(c.configHome + "/tessorin/tessorin.net"));
            std::ifstream in(ini);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(settingOf(text, "clientid128").size(), 32u) << text;
        } else {
            // The warning must name both directories that were tried, so the user can tell which
            // one to make writable.
            EXPECT_NE(err.find("warning: neither " + c.configHome +
                               "/tessorin nor the "
                               "program's directory " +
                               root + "/bin can be written; settings and hosts will not be saved"),
                      std::string::npos)
                << err;
            EXPECT_FALSE(std::filesystem::exists(c.configHome + "/tessorin/tessorin.net"));
        }
    }
}

}  // namespace
}  // namespace tessorin
