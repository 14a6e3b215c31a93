/*
 * Makes the temporary home directory of one servent under test, reads and writes files in it, and
 * composes settings text. The constructor sets root_ before it makes the two folders, because
 * path(), which the file methods go through, builds on it. quietIni() touches no file; its text
 * takes effect once a caller writes it.
 */
#include "support/Sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessorin::test {

Sandbox::Sandbox() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp fills in the X's in place, so the string itself
    // becomes the path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessorin-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    makeDir("shared");
    makeDir("downloads");
}

Sandbox::~Sandbox() {
    std::error_code ignored;
    // With an error_code a failed removal is dropped instead of thrown out of the destructor.
    std::filesystem::remove_all(root_, ignored);
}

void Sandbox::writeFile(const std::string& relative, const std::string& contents) const {
    std::ofstream out(path(relative), std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string Sandbox::readFile(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool Sandbox::exists(const std::string& relative) const {
    struct stat info {};
    return ::stat(path(relative).c_str(), &info) == 0;
}

void Sandbox::makeDir(const std::string& relative) const {
    std::filesystem::create_directories(path(relative));
}

std::string quietIni(int port, const std::string& extra) {
    std::ostringstream ini;
    ini << "[tessorin]\nkeepupnet=0\nportmapping=0\nport=" << port << "\n" << extra;
    return ini.str();
}

}  // namespace tessorin::test
