#include "support/Harness.h"

#include <chrono>
#include <thread>

namespace tessorin::test {

Harness::~Harness() {
    for (size_t i = 0; i < servents_.size(); ++i) {
        if (servents_[i]->running()) stop(i);
    }
}

Servent& Harness::add(const std::string& extraIni, const std::string& netFile, bool startNow) {
    auto servent = std::make_unique<Servent>();
    servent->box = std::make_unique<Sandbox>();
    servent->port = freeLoopbackPort();
    std::string ini = "[tessorin]\n";
    if (extraIni.find("keepupnet=") == std::string::npos) ini += "keepupnet=0\n";
    ini += "port=" + std::to_string(servent->port) + "\n";
    ini += "downloadpath=" + servent->box->downloadDir() + "\n";
    ini += extraIni;
    servent->box->writeFile("tessorin.ini", ini);
    if (!netFile.empty()) servent->box->writeFile("tessorin.net", netFile);
    servents_.push_back(std::move(servent));
    if (startNow) start(servents_.size() - 1);
    return *servents_.back();
}

void Harness::start(size_t index) {
    Servent& s = *servents_[index];
    if (s.running()) return;
    AppOptions options;
    options.programPath = s.box->programPath();
    s.app = std::make_unique<Application>(options);
    s.app->startUp();
}

void Harness::stop(size_t index) {
    Servent& s = *servents_[index];
    if (!s.running()) return;
    s.app->closeMainWindow();
    s.app->tearDown();
    s.app.reset();
}

void Harness::kill(size_t index) {
    Servent& s = *servents_[index];
    if (!s.running()) return;
    // No net file and no settings: only the sockets and files are closed, by the objects
    // themselves. The settings file is named after the program path, so the next start
    // reads what the last orderly shut-down wrote.
    std::string ini = s.box->readFile("tessorin.ini");
    std::string net = s.box->exists("tessorin.net") ? s.box->readFile("tessorin.net") : std::string();
    bool hadNet = s.box->exists("tessorin.net");
    s.app.reset();
    s.box->writeFile("tessorin.ini", ini);
    if (hadNet) s.box->writeFile("tessorin.net", net);
}

void Harness::tickAll() {
    for (auto& s : servents_) {
        if (s->running() && s->app->timerRunning()) s->app->tick();
    }
    for (auto& s : servents_) {
        if (s->running()) s->app->runPostedCommands();
    }
}

bool Harness::runUntil(const std::function<bool()>& condition, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto next = Clock::now();
    while (Clock::now() < deadline) {
        tickAll();
        if (condition()) return true;
        next += std::chrono::milliseconds(kTickMs);
        std::this_thread::sleep_until(next);
    }
    return condition();
}

void Harness::runFor(int ms) {
    runUntil([] { return false; }, ms);
}

}  // namespace tessorin::test
