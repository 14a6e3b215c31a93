// The real executable: starts, runs, ends on the system's request with exit code 0, and its
// settings file then holds what a run writes.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/Sandbox.h"
#include "support/ServentProcess.h"

namespace tessorin {
namespace {

using test::Sandbox;
using test::ServentProcess;

// The newline before the key makes the match start at a line's beginning, so "port" is not found
// inside a longer key, but a key on the very first line is missed. For "port" the match covers six
// characters, newline and equals sign included, hence size() + 2. A value that ends the text
// without a line break is returned whole, because substr clamps the length.
std::string valueOf(const std::string& ini, const std::string& key) {
    size_t at = ini.find("\n" + key + "=");
    if (at == std::string::npos) return "<none>";
    at += key.size() + 2;
    return ini.substr(at, ini.find_first_of("\r\n", at) - at);
}

bool isUpperHex32(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

class StartupShutdown : public ::testing::TestWithParam<int> {};

// Parameter: the signal that asks the servent to end.
TEST_P(StartupShutdown, EndsCleanlyAndWritesItsSettings) {
    Sandbox box;
    ServentProcess servent(box.root());
    int port = test::freeLoopbackPort();
    const std::string unknown = "[other section]\nanswer = 42\n";
    box.writeFile("tessorin.ini",
                  unknown + "[tessorin]\nkeepupnet=0\nport=" + std::to_string(port) +
                      "\nclientid128=00112233445566778899aabbccddeeff\nmystery=kept as is\n");
    ASSERT_TRUE(servent.start());
    // The signal waits until the port answers, so it meets a running servent and not one still
    // starting.
    ASSERT_TRUE(test::waitForListening(port, 10000)) << "the servent never listened";
    servent.signal(GetParam());
    ASSERT_EQ(servent.waitForExit(10000), 0);

    std::string ini = box.readFile("tessorin.ini");
    EXPECT_EQ(ini.rfind(unknown, 0), 0u) << ini;
    EXPECT_NE(ini.find("\nmystery=kept as is\n"), std::string::npos) << ini;
    std::string id = valueOf(ini, "clientid128");
    EXPECT_TRUE(isUpperHex32(id)) << id;
    // The file gave this identifier in lowercase. Comparing with its uppercase form shows that it
    // was replaced, not merely rewritten in capitals.
    EXPECT_NE(id, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(valueOf(ini, "port"), std::to_string(port));
}

INSTANTIATE_TEST_SUITE_P(Signals, StartupShutdown, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // sigabbrev_np gives "TERM" for SIGTERM, so the prefix completes the
                             // name.
                             return std::string("SIG") + sigabbrev_np(info.param);
                         });

TEST(StartupShutdownId, AValidIdentifierSurvivesRuns) {
    Sandbox box;
    ServentProcess servent(box.root());
    int port = test::freeLoopbackPort();
    box.writeFile("tessorin.ini", "[tessorin]\nkeepupnet=0\nport=" + std::to_string(port) + "\n");
    std::string first;
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(servent.start());
        ASSERT_TRUE(test::waitForListening(port, 10000));
        servent.signal(SIGTERM);
        ASSERT_EQ(servent.waitForExit(10000), 0);
        std::string id = valueOf(box.readFile("tessorin.ini"), "clientid128");
        EXPECT_TRUE(isUpperHex32(id));
        if (run == 0) first = id;
        // Trivially true in run 0, which sets the reference; run 1 is the real comparison.
        EXPECT_EQ(id, first);
    }
}

}  // namespace
}  // namespace tessorin
