/*
 * Runs a program as a child process and captures its output through two temporary files made at
 * construction. start() forks and sets the child up, wait() collects the exit status, and the
 * output can be read at any time as far as it has been written. pid_ ties these together: it is
 * above 0 from a successful start() until wait() has collected the child, and the destructor kills
 * one that is still uncollected.
 */
#include "support/ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessorin::test {

namespace {

std::string temporaryFile(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/tessorin-run-" + tag + "-XXXXXX";
    // mkstemp() writes the final name over the X's in place and creates the file, which must exist
    // because start() opens it without O_CREAT.
    int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    return pattern;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace

ProgramRun::ProgramRun(std::string program, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::optional<std::string>>> env,
                       std::string workDir)
    : program_(std::move(program)),
      args_(std::move(args)),
      env_(std::move(env)),
      workDir_(std::move(workDir)),
      outPath_(temporaryFile("out")),
      errPath_(temporaryFile("err")) {}

ProgramRun::~ProgramRun() {
    if (pid_ > 0) {
        // The whole group: a script's own children must not outlive a failed test either.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
}

bool ProgramRun::start() {
    std::vector<char*> argv;
    argv.push_back(program_.data());
    for (std::string& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        setpgid(0, 0);
        for (const auto& [name, value] : env_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath_.c_str(), O_WRONLY | O_TRUNC);
        int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
        // start() reports only a failed fork(); trouble in the child shows up later as exit code
        // 127 from wait().
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Comes after the opens, so that a relative TMPDIR still works, and before execv(), so a
        // relative program path counts from workDir_.
        if (!workDir_.empty() && chdir(workDir_.c_str()) != 0) _exit(127);
        execv(program_.c_str(), argv.data());
        _exit(127);
    }
    return true;
}

void ProgramRun::signal(int number) const {
    if (pid_ > 0) kill(pid_, number);
}

int ProgramRun::wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The system may give a collected id to another process, so it is forgotten at once;
            // signal() and the destructor then send nothing.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string ProgramRun::standardOutput() const {
    return readAll(outPath_);
}

std::string ProgramRun::standardError() const {
    return readAll(errPath_);
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                         int timeoutMs) {
    ProgramRun run(program, args, env);
    ProgramResult result;
    if (!run.start()) return result;
    // After a time-out the output read below is what came so far; the child is killed when `run`
    // goes out of scope.
    result.exitCode = run.wait(timeoutMs);
    result.out = run.standardOutput();
    result.err = run.standardError();
    return result;
}

}  // namespace tessorin::test
