#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "servent/Events.h"

namespace tessorin {

class Application;
class Clock;

// How a status line is led: on a terminal or into a file by the local date and time; into
// the system journal (which stamps each line itself) by its syslog priority, "<3>" for
// errors, "<4>" for warnings, "<6>" for the rest.
enum class LineForm { Terminal, Journal };
enum class LinePriority { Error = 3, Warning = 4, Info = 6 };

// The headless servent's status lines on standard error: one event a line, plain text that
// grep finds. Errors carry their cause and the word "error"; quiet keeps only them and the
// warnings. Nothing secret is written: the web password made at first start is shown only on
// a terminal, and otherwise kept in a file that only its owner can read.
class StatusLog : public ServentEvents {
  public:
    StatusLog(std::FILE* out, bool quiet, LineForm form = LineForm::Terminal)
        : out_(out), quiet_(quiet), form_(form) {}

    // Writes one line in `form`: every status line of the program goes through here.
    static void writeLine(std::FILE* out, LineForm form, LinePriority priority,
                          const std::string& text);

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
    // A line written even when quiet (where the first web password is, which the user must
    // find).
    void notice(const std::string& text) { write(LinePriority::Info, text); }
    // "warning: " and the text, written even when quiet.
    void warning(const std::string& text);
    void error(const std::string& text);
    LineForm form() const { return form_; }
    bool quiet() const { return quiet_; }

    void listening(uint16_t port, int error) override;
    void scanFinished(int32_t files, int64_t kilobytes) override;
    void linkUp(const Connection* link, const std::string& host, bool incoming) override;
    void linkDown(const Connection* link, const std::string& host) override;
    void searchSent(const std::string& text, int32_t ttl, size_t links) override;
    void downloadStarted(const std::string& name, const std::string& size,
                         const std::string& host) override;
    void downloadEnded(const std::string& name, const std::string& host, DownloadStatus status,
                       bool waitingForPush, int64_t size, int64_t bytes, uint32_t milliseconds,
                       int writeError) override;
    void uploadStarted(const std::string& name, const std::string& host) override;
    void uploadEnded(const std::string& name, const std::string& host, bool complete,
                     int64_t bytes) override;
    void localDiscovery(const std::string& status) override;
    void portMapping(const std::string& status) override;
    void settingsWritten(const std::string& path, int error) override;
    void netFileWritten(const std::string& path, int error) override;

    // How long a search's hits are counted before its line is written.
    static constexpr uint32_t kHitCountDelayMs = 10000;
    // The interval over which lines about other hosts are counted: within one, at most
    // "loglinesperip" lines name one address and "loglines" lines name any; the rest are
    // counted and told in one line when the interval ends.
    static constexpr uint32_t kLogIntervalMs = 60000;

  private:
    void write(LinePriority priority, const std::string& text);
    void reportHits(Application& app);
    // A line about `host` ("a.b.c.d" or "a.b.c.d:port"), written while the address and the
    // log are within their counts for this interval, else counted; an error line is counted
    // the same way but written even when quiet.
    void hostLine(const std::string& host, const std::string& text, bool isError = false);
    // Ends the interval when it is over: one line with what was not shown.
    void endInterval(uint32_t now);

    std::FILE* out_;
    bool quiet_;
    LineForm form_;
    bool started_ = false;
    std::vector<std::string> early_;  // lines of start-up, written after the start line
    std::string listenText_ = "not listening";
    std::map<const Connection*, bool> incoming_;
    bool searchPending_ = false;
    std::string searchText_;
    uint32_t searchTick_ = 0;
    bool tickKnown_ = false;

    Clock* clock_ = nullptr;  // the servent's, from start on
    int32_t linesPerAddress_ = 0;
    int32_t linesPerInterval_ = 0;
    uint32_t intervalStart_ = 0;
    int32_t intervalLines_ = 0;
    std::map<std::string, int32_t> addressLines_;  // lines per address in this interval
    int64_t notShown_ = 0;                         // lines counted instead of written
    std::map<std::string, int64_t> notShownFrom_;
};

}  // namespace tessorin
