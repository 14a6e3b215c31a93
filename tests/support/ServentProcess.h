#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace tessorin::test {

// The real tessorin executable, copied into a directory of its own and run there as a child
// process: its settings file and net file live beside the copy.
class ServentProcess {
  public:
    // Copies the built executable to `directory`/tessorin.
    explicit ServentProcess(const std::string& directory);
    // Kills the child if it still runs.
    ~ServentProcess();
    ServentProcess(const ServentProcess&) = delete;
    ServentProcess& operator=(const ServentProcess&) = delete;

    // Starts the copy with `arguments`; its standard error goes to errorLogPath(), its
    // standard input is `input` written into a pipe (closed after it).
    bool start(const std::vector<std::string>& arguments = {}, const std::string& input = {});
    // The file that receives the child's standard error, and what it holds so far.
    std::string errorLogPath() const { return directory_ + "/stderr.log"; }
    std::string errorLog() const;
    void signal(int number) const;
    // Waits up to `timeoutMs` for the child to end; its exit code, or -1 on time-out or
    // when it ended by a signal.
    int waitForExit(int timeoutMs);
    bool running() const { return pid_ > 0; }
    // The child's process id while it runs, else -1.
    pid_t pid() const { return pid_; }
    const std::string& programPath() const { return program_; }

  private:
    std::string directory_;
    std::string program_;
    pid_t pid_ = -1;
};

// Waits up to `timeoutMs` until something accepts TCP connections on 127.0.0.1:`port`.
bool waitForListening(int port, int timeoutMs);

}  // namespace tessorin::test
