/*
 * Turns the servent's events into single text lines on one output stream. Lines about another host
 * pass through hostLine, which limits them per address and per interval; other ordinary lines go
 * straight to line, and errors and warnings skip its quiet check. Until started is called,
 * ordinary lines are queued and nothing is limited, because the clock and the limits come from the
 * Application. From then on poll has to run regularly: it closes log intervals and writes the
 * delayed hit count of the last search. shuttingDown writes out what is still pending.
 */
#include "StatusLog.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "application/Application.h"
#include "net/Listener.h"
#include "platform/Files.h"
#include "platform/Units.h"
#include "servent/DownloadManager.h"
#include "servent/Settings.h"
#include "ui/ListRows.h"

namespace tessorin {

namespace {

// Wraps a name or search text in quotes so that it stays on one line and its end is clear: a line
// feed becomes \x0A, and a quote or backslash gets a backslash before it.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters, so UTF-8 text would be escaped.
        auto u = static_cast<unsigned char>(c);
        // Control characters from a peer never reach the terminal as such.
        if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            out += escaped;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string cause(int error) {
    return std::strerror(error);
}

// The average rate of an attempt, in the unit every list and panel shows rates in.
std::string averageRateText(int64_t bytes, uint32_t milliseconds) {
    // An attempt can end within the same millisecond; this avoids dividing by zero. Otherwise
    // 500000 bytes in 2500 ms give 200000 bytes a second.
    if (milliseconds == 0) milliseconds = 1;
    return rateText(bytes * 1000 / milliseconds);
}

}  // namespace

void StatusLog::writeLine(std::FILE* out, LineForm form, LinePriority priority,
                          const std::string& text) {
    if (form == LineForm::Journal) {
        std::fprintf(out, "<%d>%s\n", static_cast<int>(priority), text.c_str());
    } else {
        time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::fprintf(out, "%s %s\n", stamp, text.c_str());
    }
    // A stream into a file or pipe may be buffered; flushing after each line shows it at once and
    // keeps it if the process dies.
    std::fflush(out);
}

// Checks neither quiet_ nor started_, so callers decide beforehand whether a line may appear now.
void StatusLog::write(LinePriority priority, const std::string& text) {
    writeLine(out_, form_, priority, text);
}

void StatusLog::line(const std::string& text) {
    // Tested before queueing, so a quiet log never fills early_.
    if (quiet_) return;
    if (!started_) {
        early_.push_back(text);
        return;
    }
    write(LinePriority::Info, text);
}

void StatusLog::error(const std::string& text) {
    // Errors are never held back: they are what a quiet servent still says.
    write(LinePriority::Error, "error: " + text);
}

// Like error, this is not queued: one raised during start-up appears ahead of the start line.
void StatusLog::warning(const std::string& text) {
    write(LinePriority::Warning, "warning: " + text);
}

void StatusLog::hostLine(const std::string& host, const std::string& text, bool isError) {
    // Leaves before counting, so lines that quiet drops use up no room that errors need and do not
    // appear in the count of lines not shown.
    if (quiet_ && !isError) return;
    if (clock_) {
        const uint32_t now = clock_->tickCount();
        // Must come before the reference into addressLines_ is taken, since ending the interval
        // clears that map.
        endInterval(now);
        // Cuts off the port, so that all connections from one address share a count; without a
        // colon the whole text is used.
        const std::string address = host.substr(0, host.find(':'));
        int32_t& fromAddress = addressLines_[address];
        // Reaching either limit is enough. With 2 lines per address, the third line from one
        // address is counted and not written, even if the log as a whole has room; this holds for
        // errors too.
        if (fromAddress >= linesPerAddress_ || intervalLines_ >= linesPerInterval_) {
            ++notShown_;
            ++notShownFrom_[address];
            return;
        }
        ++fromAddress;
        ++intervalLines_;
    }
    if (isError) {
        error(text);
    } else {
        line(text);
    }
}

void StatusLog::endInterval(uint32_t now) {
    // Unsigned subtraction stays right when the tick count wraps: from 4294967000 to 59704 is
    // 60000 ms.
    if (now - intervalStart_ < kLogIntervalMs) return;
    if (notShown_ > 0) {
        // hostLine raises notShown_ and notShownFrom_ together, so the map has at least one entry
        // here and most can be dereferenced. On a tie the first address in map order stays.
        auto most = notShownFrom_.begin();
        for (auto it = notShownFrom_.begin(); it != notShownFrom_.end(); ++it) {
            if (it->second > most->second) most = it;
        }
        write(LinePriority::Info,
              "log: " + std::to_string(notShown_) + " lines from " +
                  std::to_string(notShownFrom_.size()) + " addresses not shown in " +
                  std::to_string((now - intervalStart_) / 1000) + " s (most from " + most->first +
                  ": " + std::to_string(most->second) + ")");
    }
    intervalStart_ = now;
    intervalLines_ = 0;
    addressLines_.clear();
    notShown_ = 0;
    notShownFrom_.clear();
}

void StatusLog::started(Application& app) {
    started_ = true;
    clock_ = &app.clock();
    intervalStart_ = clock_->tickCount();
    // A setting of zero or less still lets one line through; the same holds for the limit of the
    // whole log.
    linesPerAddress_ = std::max<int32_t>(1, app.settings().get(setting::LogLinesPerAddress));
    linesPerInterval_ = std::max<int32_t>(1, app.settings().get(setting::LogLines));
    if (!quiet_) {
        std::string settings =
            app.settings().isOpen() ? app.settings().filePath() : std::string("?");
        write(LinePriority::Info, "start: tessorin " TESSORIN_VERSION ", settings " + settings +
                                      ", " + listenText_ + ", downloads to " +
                                      downloadDirectory(app.settings()));
        // Uses write, as line would only add the checks already made here.
        for (const std::string& text : early_) write(LinePriority::Info, text);
    }
    early_.clear();
    // Runs in quiet mode too, since a file that cannot be written is an error.
    probeFiles(app);
}

void StatusLog::probeFiles(Application& app) {
    if (app.settings().isOpen()) {
        const std::string& settings = app.settings().filePath();
        if (int e = platform::probeWritableBeside(settings)) {
            error("settings file " + settings + " cannot be written: " + cause(e));
        }
    }
    // Checked even when no settings file is open, unlike the one above.
    if (int e = platform::probeWritableBeside(app.netFilePath())) {
        error("net file " + app.netFilePath() + " cannot be written: " + cause(e));
    }
}

void StatusLog::poll(Application& app) {
    if (clock_) endInterval(app.clock().tickCount());
    // searchSent has no clock at hand, so the first poll after it sets the starting tick; the 10
    // seconds run from there.
    if (searchPending_ && !tickKnown_) {
        searchTick_ = app.clock().tickCount();
        tickKnown_ = true;
    }
    if (searchPending_ && app.clock().tickCount() - searchTick_ >= kHitCountDelayMs) {
        reportHits(app);
    }
}

void StatusLog::reportHits(Application& app) {
    // Cleared first, so each search is reported at most once, by poll or by shuttingDown.
    searchPending_ = false;
    line("search hits: " + quoted(searchText_) + " " +
         std::to_string(app.searchResults().arrivalCount()) + " after " +
         std::to_string((app.clock().tickCount() - searchTick_) / 1000) + " s");
}

void StatusLog::shuttingDown(Application& app, const char* reason) {
    if (searchPending_) reportHits(app);
    // A time exactly one interval after the start passes endInterval's test, so lines still
    // counted as not shown are reported now.
    if (clock_) endInterval(intervalStart_ + kLogIntervalMs);
    line(std::string("shutdown: ") + reason);
}

void StatusLog::localDiscovery(const std::string& status) {
    line(status);
}

void StatusLog::portMapping(const std::string& status) {
    line(status);
}

void StatusLog::listening(uint16_t port, int error) {
    if (port == 0) {
        // Kept for the start line, which quotes this text whichever way listening went.
        listenText_ = "listening disabled";
        line("listening disabled (port 0)");
        return;
    }
    if (error != 0) {
        listenText_ = "not listening on port " + std::to_string(port);
        // The parameter named error hides the method, hence this->.
        this->error("cannot listen on 0.0.0.0:" + std::to_string(port) + ": " + cause(error) +
                    "; running on for searches and downloads, without uploads or incoming links");
        return;
    }
    listenText_ = "listening on 0.0.0.0:" + std::to_string(port);
    // Before start-up ends the start line already carries this text; queueing it would say it
    // twice.
    if (started_) line(listenText_);
}

void StatusLog::scanFinished(int32_t files, int64_t kilobytes) {
    line("scan finished: " + std::to_string(files) + " files, " + std::to_string(kilobytes) +
         " KB");
}

void StatusLog::linkUp(const Connection* link, const std::string& host, bool incoming) {
    // linkDown is not told the direction, so it is remembered here. The pointer serves only as a
    // key and is not dereferenced.
    incoming_[link] = incoming;
    hostLine(host, std::string("link up: ") + host + (incoming ? " incoming" : " outgoing"));
}

void StatusLog::linkDown(const Connection* link, const std::string& host) {
    auto it = incoming_.find(link);
    std::string direction;
    // A link that was never reported up gets no direction. The entry is erased even if hostLine
    // then withholds the line.
    if (it != incoming_.end()) {
        direction = it->second ? " incoming" : " outgoing";
        incoming_.erase(it);
    }
    hostLine(host, "link down: " + host + direction);
}

void StatusLog::searchSent(const std::string& text, int32_t ttl, size_t links) {
    // A new search replaces one still waiting for its hit count, whose line is then not written.
    searchPending_ = true;
    tickKnown_ = false;
    searchText_ = text;
    line("search sent: " + quoted(text) + " ttl " + std::to_string(ttl) + " to " +
         std::to_string(links) + " links");
}

void StatusLog::downloadStarted(const std::string& name, const std::string& size,
                                const std::string& host) {
    hostLine(host, "download started: " + quoted(name) + " size " + size + " from " + host);
}

void StatusLog::downloadEnded(const std::string& name, const std::string& host,
                              DownloadStatus status, bool waitingForPush, int64_t size,
                              int64_t bytes, uint32_t milliseconds, int writeError) {
    std::string shown = waitingForPush ? std::string("Push sent") : statusText(status);
    if (writeError != 0) shown += " (" + std::string(std::strerror(writeError)) + ")";
    std::string text = quoted(name) + " size " + (size > 0 ? std::to_string(size) : "?") +
                       " from " + host + ": " + shown + ", " + std::to_string(bytes) +
                       " bytes at " + averageRateText(bytes, milliseconds);
    // Tested before the status, as it was for the shown text, so a download waiting for a push is
    // not logged as failed whatever its status says.
    if (waitingForPush) {
        hostLine(host, "download waiting for push: " + text);
    } else if (isComplete(status)) {
        hostLine(host, "download completed: " + text);
    } else if (retriesLater(status)) {
        hostLine(host, "download busy, asked again later: " + text);
    } else {
        // The only outcome marked as an error, and so the only one a quiet log writes.
        hostLine(host, "download failed: " + text, true);
    }
}

void StatusLog::uploadStarted(const std::string& name, const std::string& host) {
    hostLine(host, "upload started: " + quoted(name) + " to " + host);
}

// An incomplete upload is an ordinary line, not an error, so quiet drops it.
void StatusLog::uploadEnded(const std::string& name, const std::string& host, bool complete,
                            int64_t bytes) {
    hostLine(host, "upload ended: " + quoted(name) + " to " + host + ", " + std::to_string(bytes) +
                       " bytes, " + (complete ? "complete" : "incomplete"));
}

void StatusLog::settingsWritten(const std::string& path, int error) {
    if (error != 0) {
        this->error("settings file " + path + " not written: " + cause(error));
    } else {
        line("settings written: " + path);
    }
}

void StatusLog::netFileWritten(const std::string& path, int error) {
    if (error != 0) {
        this->error("net file " + path + " not written: " + cause(error));
    } else {
        line("net file written: " + path);
    }
}

}  // namespace tessorin
