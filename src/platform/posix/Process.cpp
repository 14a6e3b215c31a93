/*
 * Answers questions about the running process from system calls, the environment and /proc, and
 * sets how it reacts to signals. A termination signal only sets a flag, which the event loop
 * reads, so shutdown work runs outside the handler. Install the handlers before relying on the
 * flag, since by default these signals end the process.
 */
#include "platform/Process.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace tessorin::platform {

namespace {
// Written only by the signal handler and read by the event loop; the one piece of
// process-wide state the operating system's signal interface forces on us.
volatile std::sig_atomic_t g_terminationRequested = 0;

extern "C" void onTerminationSignal(int) {
    g_terminationRequested = 1;
}
}  // namespace

uint32_t effectiveUserId() {
    return static_cast<uint32_t>(::geteuid());
}

uint32_t processId() {
    return static_cast<uint32_t>(::getpid());
}

bool standardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    char tail = 0;
    // The trailing %c catches leftovers: "8:1234" converts two fields and passes, "8:1234x" three
    // and "8" one, so both fail.
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &tail) != 2) return false;
    struct stat status {};
    if (::fstat(STDERR_FILENO, &status) != 0) return false;
    return static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
}

std::string executablePath() {
    char buffer[PATH_MAX];
    // readlink() adds no terminating null, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

bool ignoreBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGPIPE, &action, nullptr) == 0;
}

void installTerminationHandlers() {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes resume, while waits such as poll() still return EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool terminationRequested() {
    return g_terminationRequested != 0;
}

void clearTerminationRequest() {
    g_terminationRequested = 0;
}

void returnFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace tessorin::platform
