// The headless front end: the same start-up as the desktop (settings, identifier, shared
// files, resolver, peer network, then the main window dialog with its six views, the
// listener, the timer and the net file), a loop that plays the main window's 20 ms timer,
// and the orderly shut-down, through the main window's
// Close, when the system asks the process to end. Nothing is ever drawn.
//
// Built with the desktop front end (TESSORIN_DESKTOP), the same program opens its window
// when there is a display, and runs this loop when there is none.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "ProfileLocation.h"
#include "StatusLog.h"
#include "WebInterface.h"
#include "application/Application.h"
#include "application/Run.h"
#include "platform/Process.h"
#include "ui/FrontEnd.h"
#include "ui/MainWindow.h"
#ifdef TESSORIN_DESKTOP
#include "qt/DesktopMain.h"
#endif

namespace {

#ifdef TESSORIN_DESKTOP
constexpr bool kDesktop = true;
#else
constexpr bool kDesktop = false;
#endif

void sleepUntil(const timespec& next) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
        if (tessorin::platform::terminationRequested()) return;
    }
}

// Waits until `next`, doing the web interface's work as it comes in: its descriptor is polled
// in this same thread, so every request runs between ticks. The same poll(2) also watches the
// sockets the tick serves, when the last tick found them idle, which makes it the tick's own
// readiness poll: true when the last wait ended at the tick's time with every one of them in
// it and nothing run after it; then `ready` holds their results for the tick. A tick socket
// found ready earlier is left out of the rest of the wait (it would end every wait at once),
// and the tick polls for itself.
// `gathered`: the tick's sockets were gathered after the last turn and nothing ran since, so
// the first wait uses them as they are.
bool waitForTick(const timespec& next, tessorin::Application& app, tessorin::web::WebInterface& web,
                 std::vector<pollfd>& ready, bool gathered) {
    // On a busy servent the tick polls for itself: its sockets would only end the wait early.
    bool watchTickSockets = app.lastTickIdle();
    for (;;) {
        if (tessorin::platform::terminationRequested()) return false;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long remainingNs =
            (next.tv_sec - now.tv_sec) * 1000000000LL + (next.tv_nsec - now.tv_nsec);
        if (remainingNs <= 0) return false;
        const int webFd = web.pollDescriptor();
        const int webTimeoutMs = webFd >= 0 ? web.timeoutMs() : -1;
        // The web interface's own time-outs run when they are due, even between ticks.
        const bool webDueFirst =
            webTimeoutMs >= 0 && static_cast<long long>(webTimeoutMs) * 1000000LL < remainingNs;
        const long long waitNs =
            webDueFirst ? static_cast<long long>(webTimeoutMs) * 1000000LL : remainingNs;
        ready.clear();
        size_t tickEntries = 0;
        tessorin::TickPoll* sockets = nullptr;
        if (watchTickSockets) {
            sockets = gathered ? &app.tickSocketsAsGathered() : &app.tickSockets();
            gathered = false;  // the web interface may run before the next wait
            // One descriptor stands for every tick socket when the system keeps their set;
            // else each is waited on.
            const int set = sockets->waitDescriptor();
            if (set >= 0) {
                ready.push_back(pollfd{set, POLLIN, 0});
            } else {
                ready.assign(sockets->entries(), sockets->entries() + sockets->size());
            }
            tickEntries = ready.size();
        }
        if (webFd >= 0) ready.push_back(pollfd{webFd, POLLIN, 0});
        if (ready.empty()) {
            sleepUntil(next);
            return false;
        }
        timespec timeout{static_cast<time_t>(waitNs / 1000000000LL),
                         static_cast<long>(waitNs % 1000000000LL)};
        int n = ::ppoll(ready.data(), ready.size(), &timeout, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            sleepUntil(next);
            return false;
        }
        if (n == 0 && !webDueFirst) {
            // The tick's time, nothing ready: the results ("not ready" for every socket) stand
            // for the tick.
            if (sockets != nullptr)
                ready.assign(sockets->entries(), sockets->entries() + sockets->size());
            return watchTickSockets;
        }
        for (size_t i = 0; i < tickEntries; ++i) {
            if (ready[i].revents != 0) watchTickSockets = false;
        }
        if (n == 0 || (webFd >= 0 && ready.back().revents != 0)) web.run();
    }
}

// Status lines go to the journal in its own form when standard error is the journal.
tessorin::LineForm lineForm() {
    return tessorin::platform::standardErrorIsJournal() ? tessorin::LineForm::Journal
                                                        : tessorin::LineForm::Terminal;
}

void advance(timespec& t, long ms) {
    t.tv_nsec += ms * 1000000L;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
}

// The headless loop: the 20 ms timer played by waiting until each tick's time, the web
// interface served in the waits, the status log and the web interface after each turn.
class HeadlessLoop final : public tessorin::FrontEndLoop {
  public:
    HeadlessLoop(tessorin::StatusLog& log, std::string profileDirectory)
        : log_(log), profileDirectory_(std::move(profileDirectory)) {}

    void started(tessorin::Application& app) override {
        log_.started(app);
        tessorin::web::WebOptions webOptions;
        webOptions.profileDirectory = profileDirectory_;
        // A password said to the journal (readable by others) or dropped by --quiet would be
        // lost or leaked: then it goes to a file only the user can read.
        if (log_.form() == tessorin::LineForm::Journal || log_.quiet()) {
            webOptions.firstPasswordFile =
                profileDirectory_ + "/" + tessorin::web::kFirstPasswordFileName;
        }
        webOptions.say = [this](const std::string& text) {
            // Where the first password is must be seen even by a quiet servent.
            if (text.rfind("web password", 0) == 0) {
                log_.notice(text);
            } else {
                log_.line(text);
            }
        };
        webOptions.warn = [this](const std::string& text) {
            static constexpr std::string_view kWarning = "warning: ";
            if (text.rfind(kWarning, 0) == 0) {
                log_.warning(text.substr(kWarning.size()));
            } else {
                log_.error(text);
            }
        };
        web_ = std::make_unique<tessorin::web::WebInterface>(app, webOptions);
        web_->start();
        logged_ = app.afterEachTurn([this, &app] { log_.poll(app); });
        answered_ = app.afterEachTurn([this] { web_->afterTick(); });
    }

    void run(tessorin::Application& app) override {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        std::vector<pollfd> ready;
        bool gathered = false;
        while (!app.quitRequested()) {
            advance(next, tessorin::MainWindow::kTimerPeriodMs);
            const bool readinessKnown = waitForTick(next, app, *web_, ready, gathered);
            if (tessorin::platform::terminationRequested()) {
                log_.shuttingDown(app, "asked to end");
                // As the main window's Close: the net file is saved before any view goes.
                app.closeMainWindow();
                break;
            }
            app.turn(readinessKnown ? ready.data() : nullptr);
            // The sockets the next wait watches are gathered now, while the tick that has just
            // served them left them in the caches: 20 ms later they would be cold.
            gathered = app.lastTickIdle();
            if (gathered) app.tickSockets();
            // A late loop does not try to catch up with the ticks it missed.
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > next.tv_sec + 1) next = now;
        }
    }

    void stopping(tessorin::Application&) override {
        logged_.reset();
        answered_.reset();
        web_->stop();
    }

  private:
    tessorin::StatusLog& log_;
    const std::string profileDirectory_;
    std::unique_ptr<tessorin::web::WebInterface> web_;
    tessorin::Subscription logged_;
    tessorin::Subscription answered_;
};

// The servent without a display, until the system asks it to end. The exit code: 0, or 1
// when it could not start or its settings could not be written.
int runHeadless(const tessorin::CommandLine& commandLine, tessorin::AppOptions options,
                const std::string& profileDirectory) {
    // Declared before the Application, which uses them until its very end.
    tessorin::HeadlessFrontEnd frontEnd;
    tessorin::StatusLog log(stderr, commandLine.quiet, lineForm());
    options.frontEnd = &frontEnd;
    options.events = &log;
    tessorin::Application app(options);
    HeadlessLoop loop(log, profileDirectory);
    return tessorin::runApplication(app, loop);
}

// --web-password: the first line of standard input becomes the web interface's password.
int setWebPassword(const std::string& directory) {
    if (!tessorin::web::initialiseCrypto()) return 1;
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        std::fputs("tessorin: no password on standard input; nothing changed\n", stderr);
        return 1;
    }
    tessorin::web::WebPassword store(directory);
    if (int error = store.set(password); error != 0) {
        std::fprintf(stderr, "tessorin: the web password could not be stored in %s: %s\n",
                     store.path().c_str(), std::strerror(error));
        return 1;
    }
    std::fprintf(stderr, "tessorin: web password stored (as a hash) in %s\n", store.path().c_str());
    // The password made at first start, if it was kept in a file, is no longer the one.
    const std::string first = directory + "/" + tessorin::web::kFirstPasswordFileName;
    if (::unlink(first.c_str()) == 0) {
        std::fprintf(stderr, "tessorin: removed %s, which held the old password\n", first.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using tessorin::CommandLine;
    CommandLine commandLine = tessorin::parseCommandLine(argc, argv);
    switch (commandLine.action) {
        case CommandLine::Action::Help:
            std::fputs(tessorin::usageText(kDesktop).c_str(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::fputs(tessorin::versionText().c_str(), stdout);
            return 0;
        case CommandLine::Action::Error:
            std::fprintf(stderr, "tessorin: %s\n", commandLine.error.c_str());
            std::fputs(tessorin::usageText(kDesktop).c_str(), stderr);
            return 2;
        case CommandLine::Action::Run:
            break;
    }

    tessorin::ProfileLocation profile =
        tessorin::locateProfile(commandLine.profileDir, tessorin::platform::executablePath());
    if (!profile.writable) {
        // A status line like every other, in the same form.
        static constexpr std::string_view kProgram = "tessorin: ";
        std::string text = profile.warning;
        if (text.rfind(kProgram, 0) == 0) text.erase(0, kProgram.size());
        tessorin::StatusLog::writeLine(stderr, lineForm(), tessorin::LinePriority::Warning,
                                       "warning: " + text);
    }
    if (commandLine.setWebPassword) return setWebPassword(profile.directory);
    tessorin::AppOptions options;
    options.programPath = profile.programPath;
    options.profileWarning = profile.warning;

    tessorin::platform::installTerminationHandlers();
#ifdef TESSORIN_DESKTOP
    if (!commandLine.headless) {
        // The toolkit reads (and removes) its own options from this copy.
        int toolkitArgc = static_cast<int>(commandLine.toolkitArgs.size()) - 1;
        if (std::optional<int> code = tessorin::runDesktop(
                toolkitArgc, commandLine.toolkitArgs.data(), options, commandLine.minimised)) {
            return *code;
        }
    }
#endif
    return runHeadless(commandLine, options, profile.directory);
}
