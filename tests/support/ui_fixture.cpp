/*
 * Starts a complete servent with its windows on a front end the test scripts, and reads back the
 * settings file it leaves. UiServent hands its clock, random source, front end and `files` to the
 * builder; the clock moves in tick(). stop() shuts the servent down and returns the ini text,
 * which iniSection and iniValue take apart. joinAsPeer and receiveFrames add a loopback peer,
 * pumped in the same loop that ticks the servent.
 */
#include "support/ui_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <sstream>

#include "application/Application.h"
#include "peer/PeerNetwork.h"
#include "support/ServentBuilder.h"
#include "ui/Dialog.h"
#include "ui/MainWindow.h"
#include "ui/View.h"

namespace tessorin::test::ui {

namespace {

std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::optional<std::string> ScriptedFrontEnd::chooseDirectory(const Dialog& owner,
                                                             const std::string& preselected) {
    // Recorded before the answer is looked up, so a call counts even when no answer is queued. A
    // queued answer may itself be nullopt.
    chooserCalls.push_back(ChooserCall{owner.layout().resource, preselected});
    if (chooserAnswers.empty()) return std::nullopt;
    std::optional<std::string> answer = chooserAnswers.front();
    chooserAnswers.pop_front();
    return answer;
}

int ScriptedFrontEnd::openWithDefaultApplication(const std::string& path) {
    opened.push_back(path);
    return 0;
}

int ScriptedFrontEnd::listUsableWidth(int, int) {
    return usableWidth;
}

UiServent::UiServent() : UiServent(Options{}) {}

UiServent::UiServent(Options options) {
    frontEnd.usableWidth = options.usableWidth;
    frontEnd.notificationArea = options.notificationArea;
    ServentBuilder builder(box);
    // With wholeIni, the extraIni and listen options have no effect and port_ is not set here.
    if (options.wholeIni) {
        builder.wholeIni(*options.wholeIni);
    } else {
        // Downloads land in the sandbox, never on the user's desktop.
        port_ = options.listen ? freeLoopbackPort() : 0;
        builder.settings(options.extraIni, port_);
    }
    if (options.netFile) builder.netFile(*options.netFile);
    app_ = builder.clock(clock).random(random).frontEnd(&frontEnd).files(&files).start();
}

Application& UiServent::app() {
    return *app_;
}

// Dereferences the window unchecked, so running() has to hold; view() depends on it too.
MainWindow& UiServent::main() {
    return *app_->mainWindow();
}

Dialog& UiServent::view(int index) {
    return main().view(index)->dialog();
}

bool UiServent::running() const {
    return app_ && app_->mainWindow() != nullptr;
}

// Done in the body so that the application goes before the other members, whatever their order,
// and still finds the clock and front end it was given.
UiServent::~UiServent() {
    app_.reset();
}

// The application ticks at the time the previous tick left and the clock moves afterwards, the
// reverse of servent::Node: the first tick sees the starting time, the second 20 ms later.
void UiServent::tick() {
    app_->tick();
    clock.advanceMs(20);
}

bool UiServent::tickUntil(const std::function<bool()>& condition, int timeoutMs) {
    return servent::waitUntil(
        condition, [this] { tick(); }, timeoutMs);
}

// The test may have closed the window already. The file is read after tearDown so that anything
// written during shutdown is in it.
std::string UiServent::stop() {
    if (app_->mainWindow()) app_->closeMainWindow();
    app_->tearDown();
    return box.readFile("tessorin.ini");
}

std::map<std::string, std::string> iniSection(const std::string& ini, const std::string& section) {
    std::map<std::string, std::string> values;
    std::istringstream lines(ini);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        std::string t = trim(line);
        if (!t.empty() && t.front() == '[') {
            inside = t == "[" + section + "]";
            continue;
        }
        // Splits at the first '=', so "a = b=c" gives "b=c" for "a".
        size_t equals = t.find('=');
        if (!inside || equals == std::string::npos) continue;
        // emplace keeps the first value when a key comes twice.
        values.emplace(trim(t.substr(0, equals)), trim(t.substr(equals + 1)));
    }
    return values;
}

std::string iniValue(const std::string& ini, const std::string& key) {
    auto values = iniSection(ini);
    auto found = values.find(key);
    return found == values.end() ? "<none>" : found->second;
}

// The numbers of a column group add up to 100000, as 35000 + 20000 + 45000 do for nlvw_w1 to
// nlvw_w3.
std::map<std::string, std::string> firstExitSettings() {
    return {
        {"clientid128", "*"},
        {"SelectedWnd", "0"},
        // Network view.
        {"nlvw_w1", "35000"},
        {"nlvw_w2", "20000"},
        {"nlvw_w3", "45000"},
        {"keepupnet", "4"},
        // Uploads view.
        {"slvw_w1", "50000"},
        {"slvw_w2", "30000"},
        {"slvw_w3", "20000"},
        // Downloads view.
        {"rlvw_w1", "50000"},
        {"rlvw_w2", "20000"},
        {"rlvw_w3", "30000"},
        {"rlvw_w4", "0"},
        {"rlvw_w1q", "70000"},
        {"rlvw_w2q", "30000"},
        {"rlvw_w3q", "0"},
        {"maxdl", "4"},
        // Search view.
        {"srlv_c1w", "35000"},
        {"srlv_c2w", "15000"},
        {"srlv_c3w", "15000"},
        {"srlv_c4w", "0"},
        {"srlv_c5w", "25000"},
        {"srlv_c6w", "10000"},
        {"srlv_sc", "0"},
        {"srlv_sm", "1"},
        {"srch_minspeed", "0"},
        // Monitor view.
        {"searchmon_num", "32"},
        // Configuration view.
        {"conspeed", "28"},
        {"port", "6346"},
        {"maxlsres", "64"},
        {"myttl2", "7"},
        {"maxttl2", "7"},
        {"databasepath", ""},
        {"extlist", kDefaultExtensions},
    };
}

std::unique_ptr<servent::RawSocket> joinAsPeer(UiServent& servent) {
    auto socket = servent::RawSocket::connectTo(servent.port());
    if (!socket || !socket->send("TESSORIN CONNECT/0.4\n\n")) return nullptr;
    PeerNetwork& network = *servent.app().peerNetwork();
    const size_t linksBefore = network.linkCount();
    const std::string answer = "TESSORIN OK\n\n";
    bool joined = servent.tickUntil([&] {
        socket->pump();
        return network.linkCount() > linksBefore && socket->received().size() >= answer.size();
    });
    if (!joined || socket->received().compare(0, answer.size(), answer) != 0) return nullptr;
    // Bytes behind the answer stay in received(), where receiveFrames picks them up.
    socket->received().erase(0, answer.size());
    return socket;
}

// Returns the frames taken in this call even when the deadline passed first, so the caller has to
// check them. A round takes in whatever is complete, so there may be more than `condition` asked
// for; a partial frame stays in received().
std::vector<servent::Frame> receiveFrames(
    UiServent& servent, servent::RawSocket& peer,
    const std::function<bool(const std::vector<servent::Frame>&)>& condition, int timeoutMs) {
    std::vector<servent::Frame> frames;
    servent.tickUntil(
        [&] {
            peer.pump();
            servent::Frame frame;
            while (servent::takeFrame(peer.received(), frame)) frames.push_back(frame);
            return condition(frames);
        },
        timeoutMs);
    return frames;
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name_(name) {
    // Copied before the change, because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name.c_str())) old_ = old;
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

// A variable that was absent is removed again instead of being set to an empty string. Nested
// objects for one name must end in reverse order, or an inner value comes back.
ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace tessorin::test::ui
