// The real executable's first run: started beside an empty settings file and asked to end,
// it writes exactly the settings of a first exit and nothing else.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "support/Sandbox.h"
#include "support/ServentProcess.h"
#include "support/ui_fixture.h"

namespace tessorin {
namespace {

using test::Sandbox;
using test::ServentProcess;

// Whether the process has its handler for `signal` in place (so that the signal asks for
// the orderly shut-down instead of killing it), from the kernel's record of the process.
bool catchesSignal(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signal - 1)) & 1u;
    }
    return false;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(FirstExitEndToEnd, AnEmptySettingsFileGetsExactlyTheFirstExitKeys) {
    Sandbox box;
    box.makeDir("home");
    // The user's desktop folder is looked up below HOME; keep it inside the sandbox.
    test::ui::ScopedEnv home("HOME", box.path("home"));
    test::ui::ScopedEnv config("XDG_CONFIG_HOME", box.path("home/.config"));
    ServentProcess servent(box.root());
    box.writeFile("tessorin.ini", "");
    // Four loopback hosts nobody listens on: the servent keeps to them and never adds the
    // default host-cache entry.
    std::string net;
    for (int i = 0; i < 4; ++i)
        net += "127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "\n";
    box.writeFile("tessorin.net", net + "\n");

    ASSERT_TRUE(servent.start());
    ASSERT_TRUE(waitUntil([&] { return catchesSignal(servent.pid(), SIGTERM); }, 10000));
    servent.signal(SIGTERM);
    ASSERT_EQ(servent.waitForExit(10000), 0);

    auto written = test::ui::iniSection(box.readFile("tessorin.ini"));
    // The harness gave the file "portmapping=0" before the start: no test asks a gateway.
    EXPECT_EQ(written["portmapping"], "0");
    written.erase("portmapping");
    auto expected = test::ui::firstExitSettings();
    for (const auto& [key, value] : written) {
        EXPECT_EQ(expected.count(key), 1u) << "unexpected key " << key << "=" << value;
    }
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        ASSERT_EQ(written.count(key), 1u) << "missing";
        if (value == "*") {
            EXPECT_EQ(written[key].size(), 32u);
        } else {
            EXPECT_EQ(written[key], value);
        }
    }
}

}  // namespace
}  // namespace tessorin
