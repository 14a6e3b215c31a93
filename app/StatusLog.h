#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "servent/Events.h"

namespace tessorin {

class Application;

// The headless servent's status lines on standard error: one event a line, led by the local
// date and time, plain text that grep finds. Errors carry their cause and the word "error";
// quiet keeps only them. Nothing secret is written (the one exception, the web password made
// at first start, is written by whoever makes it, through line()).
class StatusLog : public ServentEvents {
  public:
    explicit StatusLog(std::FILE* out, bool quiet) : out_(out), quiet_(quiet) {}

    // Start-up has run: the start line with the settings file, the listening port (or its
    // error) and the download directory; then the lines of the events of start-up.
    void started(Application& app);
    // After each tick: the hit count of the last search once it had time to come in.
    void poll(Application& app);
    // The loop is ending: the pending hit count, then the shutdown line.
    void shuttingDown(Application& app, const char* reason);
    // Checks at start and at exit whether the settings file and the net file can be written.
    void probeFiles(Application& app);

    // One line; an error line even when quiet.
    void line(const std::string& text);
    // A line written even when quiet (the first web password, which the user must see).
    void notice(const std::string& text) { write(text); }
    void error(const std::string& text);

    void listening(uint16_t port, int error) override;
    void scanFinished(int32_t files, int64_t kilobytes) override;
    void linkUp(const Connection* link, const std::string& host, bool incoming) override;
    void linkDown(const Connection* link, const std::string& host) override;
    void searchSent(const std::string& text, int32_t ttl, size_t links) override;
    void downloadStarted(const std::string& name, const std::string& size,
                         const std::string& host) override;
    void downloadEnded(const std::string& name, const std::string& host, DownloadStatus status,
                       bool waitingForPush, int64_t size, int64_t bytes,
                       uint32_t milliseconds) override;
    void uploadStarted(const std::string& name, const std::string& host) override;
    void uploadEnded(const std::string& name, const std::string& host, bool complete,
                     int64_t bytes) override;
    void localDiscovery(const std::string& status) override;
    void settingsWritten(const std::string& path, int error) override;
    void netFileWritten(const std::string& path, int error) override;

    // How long a search's hits are counted before its line is written.
    static constexpr uint32_t kHitCountDelayMs = 10000;

  private:
    void write(const std::string& text);
    void reportHits(Application& app);

    std::FILE* out_;
    bool quiet_;
    bool started_ = false;
    std::vector<std::string> early_;  // lines of start-up, written after the start line
    std::string listenText_ = "not listening";
    std::map<const Connection*, bool> incoming_;
    bool searchPending_ = false;
    std::string searchText_;
    uint32_t searchTick_ = 0;
    bool tickKnown_ = false;
};

}  // namespace tessorin
