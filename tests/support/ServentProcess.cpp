/*
 * Runs the real servent program as a child process from a copy in the test's directory. start()
 * first adjusts the settings file the run will read, then forks, feeds the input through a pipe
 * and appends standard error to a log that errorLog() reads back. pid_ ties the methods together:
 * it is above zero from a successful fork until waitForExit() has collected the child, and the
 * destructor kills and collects a child still held then. waitForListening() stands apart and knows
 * just the port.
 */
#include "support/ServentProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace tessorin::test {

ServentProcess::ServentProcess(const std::string& directory)
    : directory_(directory), program_(directory + "/tessorin") {
    std::filesystem::copy_file(TESSORIN_EXECUTABLE, program_,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
}

ServentProcess::~ServentProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

namespace {

// The settings file a run reads: the profile's when one is named, else the one beside the copy.
std::string iniOfRun(const std::string& directory, const std::vector<std::string>& arguments) {
    // The bound leaves room for the value, so "--profile" as the last argument is ignored. The
    // first one with a value wins.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--profile") return arguments[i + 1] + "/tessorin.ini";
    }
    return directory + "/tessorin.ini";
}

// No servent a test starts asks the machine's gateway for anything: a settings file that does
// not say gets "portmapping=0" in its section. A run without a settings file is left as it is
// (it writes its own first).
void keepPortMappingOff(const std::string& path) {
    std::ifstream in(path);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    std::string ini = text.str();
    // The key counts only at the start of a line: after a newline, or at the very start of the
    // file.
    if (ini.find("\nportmapping=") != std::string::npos || ini.rfind("portmapping=", 0) == 0)
        return;
    const size_t section = ini.find("[tessorin]\n");
    if (section == std::string::npos) {
        if (!ini.empty() && ini.back() != '\n') ini += '\n';
        ini += "[tessorin]\nportmapping=0\n";
    } else {
        // 11 is the length of "[tessorin]\n", so the setting becomes the first line of the
        // section: "[tessorin]\nport=5\n" turns into "[tessorin]\nportmapping=0\nport=5\n".
        ini.insert(section + 11, "portmapping=0\n");
    }
    std::ofstream out(path, std::ios::trunc);
    out << ini;
}

}  // namespace

bool ServentProcess::start(const std::vector<std::string>& arguments, const std::string& input) {
    keepPortMappingOff(iniOfRun(directory_, arguments));
    std::vector<std::string> words{program_};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until execv. The
    // null pointer added next ends the list for it.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string log = errorLogPath();
    int in[2];
    // O_CLOEXEC matters for the write end: if the new program kept its own copy, it would never
    // see the end of its standard input.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        if (chdir(directory_.c_str()) != 0) _exit(127);
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // dup2 does not pass on the close-on-exec flag, so the two copies stay open in the new
        // program while the originals close. Exit code 127 marks a failure before the program ran.
        if (err < 0 || dup2(err, STDERR_FILENO) < 0 || dup2(in[0], STDIN_FILENO) < 0) _exit(127);
        execv(program_.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    // Small inputs fit the pipe; the child reads them when it wants.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        close(in[1]);
        return false;
    }
    // Closing the write end gives the child an end of file after the input, or at once when there
    // is none.
    close(in[1]);
    return true;
}

std::string ServentProcess::errorLog() const {
    std::ifstream file(errorLogPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void ServentProcess::signal(int number) const {
    // The check is vital: kill() with -1, the value of pid_ without a child, would signal every
    // process this user may signal.
    if (pid_ > 0) kill(pid_, number);
}

int ServentProcess::waitForExit(int timeoutMs) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once collected, the process id may be given to another process, so it is forgotten
            // before signal() or the destructor could use it.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On a time-out pid_ is kept, so the caller can signal the child and wait again.
    return -1;
}

bool waitForListening(int port, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try takes a new socket, since one whose connect failed is not reliably usable
        // again. The try that succeeds is a real connection, which the listener sees close right
        // away.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace tessorin::test
