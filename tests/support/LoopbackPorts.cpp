// Listening ports for tests without check-then-use between test processes: each process that
// asks for a port first takes a block of ports for its whole life by locking that block's file
// (an advisory lock the system drops when the process ends, however it ends), then hands out
// ports of its block only. Two test processes running at once, of this build or of another on
// the same machine, never get the same port. The blocks lie below the range the system picks
// ports from on its own (for port-0 binds and outgoing connections), so no such socket takes
// one either; a port another program holds is skipped. The block's file keeps where its last
// holder stopped, so that the next holder goes on from there instead of taking ports whose
// closed connections may still wait out their close.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "support/Sandbox.h"

namespace tessorin::test {
namespace {

constexpr int kBlockSize = 64;
constexpr int kFirstBlockPort = 10000;
// One directory for every build and user on the machine, so that their blocks exclude each
// other too.
constexpr const char* kLockDirectory = "/tmp/tessorin-test-ports";

// The ports blocks may take: from kFirstBlockPort up to the start of the system's own range.
int blockCount() {
    int low = 32768;
    int high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> low >> high;
    int count = (low - kFirstBlockPort) / kBlockSize;
    if (count < 1) throw std::runtime_error("no room for test port blocks below the local range");
    return count;
}

// Whether a plain bind (without SO_REUSEADDR, as the strictest taker would bind) succeeds: no
// listener and no connection of an earlier holder still waiting out its close.
bool bindable(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

class PortBlock {
  public:
    PortBlock() {
        if (::mkdir(kLockDirectory, 01777) == 0) ::chmod(kLockDirectory, 01777);
        const int blocks = blockCount();
        // Start the search at a place that differs from one process to the next, so that
        // processes starting together rarely try the same locks.
        const int start = static_cast<int>(::getpid()) % blocks;
        for (int i = 0; i < blocks; ++i) {
            const int block = (start + i) % blocks;
            const std::string path =
                std::string(kLockDirectory) + "/block-" + std::to_string(block) + ".lock";
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // Kept open (and locked) until the process ends.
                lockFd_ = fd;
                first_ = kFirstBlockPort + block * kBlockSize;
                int32_t stored = 0;
                if (::pread(fd, &stored, sizeof stored, 0) == sizeof stored && stored >= 0 &&
                    stored < kBlockSize) {
                    next_ = stored;
                }
                return;
            }
            ::close(fd);
        }
        throw std::runtime_error("every test port block is taken");
    }

    int next() {
        std::lock_guard<std::mutex> hold(mutex_);
        for (int i = 0; i < kBlockSize; ++i) {
            const int port = first_ + next_;
            next_ = (next_ + 1) % kBlockSize;
            if (bindable(port)) {
                const int32_t stored = next_;
                if (::pwrite(lockFd_, &stored, sizeof stored, 0) != sizeof stored) {
                    // Only a hint for the next holder; the port is this process's either way.
                }
                return port;
            }
        }
        throw std::runtime_error("every port of this test process's block is in use");
    }

  private:
    std::mutex mutex_;
    int lockFd_ = -1;
    int first_ = 0;
    int next_ = 0;
};

}  // namespace

int freeLoopbackPort() {
    // One block for the whole test process: the lock belongs to the process.
    static PortBlock block;
    return block.next();
}

}  // namespace tessorin::test
