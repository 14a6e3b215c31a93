#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessorin::test {

// A program run as a child with its own arguments and environment changes; its standard
// output and error go to files that the test reads afterwards. Standard input is /dev/null.
// The child leads a process group of its own, which ends with it when the test gives up.
class ProgramRun {
  public:
    // `env`: variables to set (a value) or to remove (nothing), on top of this process's.
    ProgramRun(std::string program, std::vector<std::string> args,
               std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
               std::string workDir = {});
    // Kills the child's process group if the child still runs and removes the output files.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool start();
    void signal(int number) const;
    // Waits up to `timeoutMs`; the exit code, or -1 on time-out or when a signal ended it.
    int wait(int timeoutMs);
    bool running() const { return pid_ > 0; }
    std::string standardOutput() const;
    std::string standardError() const;

  private:
    std::string program_;
    std::vector<std::string> args_;
    std::vector<std::pair<std::string, std::optional<std::string>>> env_;
    std::string workDir_;
    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = -1;
};

// The result of a run that is expected to end by itself.
struct ProgramResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs to its end (or kills it after `timeoutMs`, exit code -1).
ProgramResult runProgram(
    const std::string& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
    int timeoutMs = 10000);

}  // namespace tessorin::test
