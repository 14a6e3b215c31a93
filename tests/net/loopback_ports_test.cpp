// The ports tests listen on: no two test processes running at once get the same one, and a
// port handed out is free until its taker binds it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/NetLoopback.h"
#include "support/Sandbox.h"

namespace tessorin::test::net {
namespace {

// A quarter of a block: some of the block may still be held by closes of earlier holders.
constexpr int kPorts = 16;

std::vector<int> takePorts(int count) {
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) ports.push_back(freeLoopbackPort());
    return ports;
}

// Run in a process of its own by the test below (this same program started again), it writes
// the ports it was given to the file named in TESSORIN_PORTS_OUT.
TEST(LoopbackPorts, DISABLED_TakesPortsAsAnotherProcess) {
    const char* out = std::getenv("TESSORIN_PORTS_OUT");
    ASSERT_NE(out, nullptr);
    std::ofstream file(out);
    for (int port : takePorts(kPorts)) file << port << "\n";
}

TEST(LoopbackPorts, ConcurrentProcessesNeverShareAPort) {
    const std::vector<int> mine = takePorts(kPorts);
    const std::set<int> distinct(mine.begin(), mine.end());
    EXPECT_EQ(distinct.size(), mine.size()) << "one process's ports differ from call to call";

    // A second test process, alive at the same time as this one.
    Sandbox box;
    const std::string out = box.path("ports.txt");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TESSORIN_PORTS_OUT", out.c_str(), 1);
        ::execl("/proc/self/exe", "tests_net",
                "--gtest_filter=LoopbackPorts.DISABLED_TakesPortsAsAnotherProcess",
                "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::istringstream theirs(box.readFile("ports.txt"));
    int count = 0;
    for (int port = 0; theirs >> port; ++count) {
        EXPECT_EQ(distinct.count(port), 0u) << "port " << port << " given to both";
    }
    EXPECT_EQ(count, kPorts) << "the other process got its ports";
}

TEST(LoopbackPorts, AHandedOutPortIsFreeUntilBound) {
    const int port = freeLoopbackPort();
    EXPECT_GT(port, 0);
    EXPECT_LT(port, 65536);
    // Nothing listens there: a connect is refused.
    EXPECT_LT(connectLoopback(static_cast<uint16_t>(port), 1000ms), 0);
}

}  // namespace
}  // namespace tessorin::test::net
