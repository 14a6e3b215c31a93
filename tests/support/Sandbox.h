#pragma once
#include <string>

namespace tessorin::test {

// A temporary directory laid out as one servent's home: the program path its settings and
// net file are named after, a shared folder and a download folder. Removed on destruction.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    // "<root>/tessorin": the settings file is "<root>/tessorin.ini", the net file
    // "<root>/tessorin.net".
    std::string programPath() const { return root_ + "/tessorin"; }
    std::string iniPath() const { return root_ + "/tessorin.ini"; }
    std::string netPath() const { return root_ + "/tessorin.net"; }
    std::string sharedDir() const { return root_ + "/shared"; }
    std::string downloadDir() const { return root_ + "/downloads"; }

    void writeFile(const std::string& relative, const std::string& contents) const;
    std::string readFile(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    void makeDir(const std::string& relative) const;

  private:
    std::string root_;
};

// Settings for a servent under test that never dials anything but loopback: no automatic
// connections unless a test asks, no gateway asked to map a port, a free listening port chosen
// by the test, and downloads into the sandbox.
std::string quietIni(int port, const std::string& extra = {});

// A TCP port on 127.0.0.1 for this test process alone: every test process holds a block of
// ports no other test process (of any build on this machine) is given while it runs, and each
// call hands out the next port of the block that nothing else holds. Nothing listens on it
// until the caller binds it. Throws when no block is free.
int freeLoopbackPort();

}  // namespace tessorin::test
