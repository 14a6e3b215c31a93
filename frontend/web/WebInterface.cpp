#include "WebInterface.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "DialogJson.h"
#include "WebAssets.h"
#include "application/Application.h"
#include "net/Listener.h"
#include "platform/Decimal.h"
#include "platform/Files.h"
#include "platform/UniqueFd.h"
#include "servent/DownloadManager.h"
#include "share/SharedFileDatabase.h"
#include "ui/ConfigView.h"
#include "ui/Dialog.h"
#include "ui/DialogTemplate.h"
#include "ui/ListTables.h"
#include "ui/ListViewTable.h"
#include "ui/MainWindow.h"
#include "ui/SearchView.h"

namespace tessorin::web {

namespace {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr size_t kMaxSessions = 32;
// Connections of logged-in users the server takes beside "webstrangers" strangers.
constexpr size_t kMaxKnownConnections = 64;
constexpr size_t kMaxThrottles = 1024;
// Counted from the last use and tested when the cookie is presented, so an idle session can stay
// in the map after it has expired.
constexpr auto kSessionIdle = std::chrono::hours(12);
constexpr int kMaxDelaySeconds = 60;
// The least time between two answers of the dialogs' changes.
constexpr auto kAnswerSpacing = std::chrono::milliseconds(100);

// The library's C callback; `cls` is the object passed to MHD_start_daemon(). MHD_NO makes the
// library drop the connection, so handle() returns 0 only when no response could be queued.
MHD_Result handler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                   const char*, const char* uploadData, size_t* uploadSize, void** state) {
    return static_cast<WebInterface*>(cls)->handle(connection, url, method, uploadData, uploadSize,
                                                   state) != 0
               ? MHD_YES
               : MHD_NO;
}

void completedCallback(void* cls, MHD_Connection* connection, void** state,
                       MHD_RequestTerminationCode) {
    static_cast<WebInterface*>(cls)->completed(connection, state);
}

void connectionCallback(void* cls, MHD_Connection* connection, void**,
                        MHD_ConnectionNotificationCode code) {
    auto* web = static_cast<WebInterface*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        web->connectionStarted(connection);
    } else {
        web->connectionClosed(connection);
    }
}

// The body is copied because the caller's string is gone before the library sends it. Destroying
// the response afterwards gives up only this function's reference; a queued response keeps its
// own. Assets, results and errors alike get these headers.
int reply(MHD_Connection* connection, unsigned status, const std::string& body,
          const char* type = "application/json", const Headers& headers = {}) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return 0;
    MHD_add_response_header(response, "Content-Type", type);
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    // Scripts and styles load from this origin only and inline ones do not run; images may also be
    // data: URLs. No page may show this one in a frame.
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
                            "form-action 'self'; base-uri 'none'");
    for (const auto& [name, value] : headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued == MHD_YES ? 1 : 0;
}

int replyJson(MHD_Connection* connection, unsigned status, const Json& body,
              const Headers& headers = {}) {
    return reply(connection, status, dump(body), "application/json", headers);
}

int replyError(MHD_Connection* connection, unsigned status, const char* text,
               const Headers& headers = {}) {
    return replyJson(connection, status, Json{{"error", text}}, headers);
}

bool isLoopback(const in_addr& address) {
    return (ntohl(address.s_addr) >> 24) == 127;
}

// Stays in network order, which is enough for its use as a key in throttles_. Clients without an
// IPv4 address give 0 and thus share one entry.
uint32_t clientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr || info->client_addr->sa_family != AF_INET) return 0;
    return reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr.s_addr;
}

// The list of row indexes in {"rows":[...]}; false when there is none.
bool rowsOf(const Json& body, Json& rows) {
    if (!body.is_object()) return false;
    auto it = body.find("rows");
    if (it == body.end() || !it->is_array()) return false;
    rows = *it;
    return true;
}

}  // namespace

struct WebInterface::Request {
    std::string body;
    // The password check of a login, while it runs and until it is answered.
    std::shared_ptr<LoginWorker::Check> login;
    bool tooLarge = false;
    // Set when answer() holds the request. On the pass after the resume it makes answer() reply
    // instead of holding the request again.
    bool suspended = false;
    // Has a meaning only while the request is held.
    Clock::time_point deadline;
    MHD_Connection* connection = nullptr;
};

WebInterface::WebInterface(Application& app, WebOptions options)
    : app_(app), options_(std::move(options)), password_(options_.profileDirectory) {
    if (!options_.say) options_.say = [](const std::string&) {};
    if (!options_.warn) options_.warn = [](const std::string&) {};
    const Application& servent = app_;
    auto rowJson = [&servent](const ListViewTable& table, int row) {
        Json cells = Json::array();
        for (int c = 0; c < table.columnCount(); ++c) cells.push_back(table.cellText(row, c));
        Json json = {{"cells", std::move(cells)}, {"selected", table.isRowSelected(row)}};
        Json values = rowValues(servent, table, row);
        if (!values.is_null()) json["values"] = std::move(values);
        return json;
    };
    ListTables& tables = app_.tables();
    const std::pair<const char*, const ListViewTable*> named[] = {
        {"results", &tables.results().table()},
        {"downloads", &tables.downloads().table()},
        {"queue", &tables.queue().table()},
        {"uploads", &tables.uploads().table()},
        {"connections", &tables.connections().table()},
    };
    for (const auto& [name, table] : named)
        journals_[name] = std::make_unique<TableJournal>(*table, rowJson);
}

WebInterface::~WebInterface() {
    stop();
}

int WebInterface::start() {
    Settings& settings = app_.settings();
    if (!settings.isOpen() || !settings.get(setting::WebEnabled, options_.desktop)) return 0;
    address_ = settings.get(setting::WebAddress);
    int32_t port = settings.get(setting::WebPort);
    if (!initialiseCrypto()) {
        options_.warn("web interface not started: the crypto library cannot be set up");
        return EIO;
    }
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, address_.c_str(), &bound.sin_addr) != 1) {
        options_.warn("web interface not started: no IPv4 address and port in webaddress=" +
                      address_ + " webport=" + std::to_string(port));
        return EINVAL;
    }
    port_ = static_cast<uint16_t>(port);
    headTimeout_ = std::chrono::seconds(std::max(1, settings.get(setting::WebHeadTimeout)));
    strangersPerAddress_ =
        static_cast<size_t>(std::max(1, settings.get(setting::WebStrangersPerAddress)));
    strangers_ = static_cast<size_t>(std::max(1, settings.get(setting::WebStrangers)));
    bound.sin_port = htons(port_);
    wildcard_ = bound.sin_addr.s_addr == htonl(INADDR_ANY);

    // What an interrupted write of the password left beside it.
    platform::removeStaleTemporaries(password_.path());
    if (!password_.load()) {
        int error = 0;
        std::optional<std::string> made = password_.createRandom(error);
        if (!made) {
            options_.warn("web interface not started: no password could be stored in " +
                          password_.path() + ": " + std::strerror(error));
            return error;
        }
        // The one secret ever written: the user needs it to log in the first time.
        if (options_.firstPasswordFile.empty()) {
            options_.say(
                "web password (shown only this once; tessorin --web-password sets another): " +
                *made);
        } else if (platform::writeFileAtomically(app_.files(), options_.firstPasswordFile,
                                                 *made + "\n", true)) {
            options_.say("web password made at first start: in " + options_.firstPasswordFile +
                         " (readable by you alone; tessorin --web-password sets another)");
        } else {
            int error = errno;
            // Without the file nobody could log in: the next start makes a new password.
            password_.forget();
            options_.warn(
                "web interface not started: the first password could not be written "
                "to " +
                options_.firstPasswordFile + ": " + std::strerror(error));
            return error;
        }
    }

    // A new access token for the terminal client, readable by this user alone.
    token_ = randomHex(32);
    if (!platform::writeFileAtomically(tokenPath(), token_ + "\n", /*privateToUser=*/true)) {
        const int error = errno;
        options_.warn("web interface: no access token could be stored in " + tokenPath() + ": " +
                      std::strerror(error) + "; only the password logs in");
        token_.clear();
    }

    // Room for a burst of connects between two runs of the server: a short queue drops the
    // local user's connect with the strangers' when many arrive at once, and a dropped connect
    // is tried again only after a second.
    constexpr int kListenBacklog = 128;
    UniqueFd listening(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int fd = listening.get();
    int reuse = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        int error = errno;
        options_.warn("cannot listen for the web interface on " + address_ + ":" +
                      std::to_string(port_) + ": " + std::strerror(error) +
                      "; running on without it");
        return error;
    }
    // Strangers are held to their caps by enforceGuests(), which ends the oldest rather than
    // refusing the newest; the server's own limit lies beyond them, with room for the logged-in
    // users' connections.
    const unsigned limit = static_cast<unsigned>(strangers_ + kMaxKnownConnections);
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, port_, nullptr, nullptr, &handler, this,
        MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_CONNECTION_LIMIT, limit, MHD_OPTION_CONNECTION_TIMEOUT, 60u,
        MHD_OPTION_NOTIFY_COMPLETED, &completedCallback, this, MHD_OPTION_NOTIFY_CONNECTION,
        &connectionCallback, this, MHD_OPTION_END);
    if (!daemon_) {
        options_.warn("web interface not started: the HTTP server could not be set up");
        return EIO;
    }
    // The server owns the socket from now on: MHD_stop_daemon closes it.
    listening.release();
    // The loop waits on one descriptor: an epoll set holding the server's own and the wake-up
    // a finished password check writes to (the server's wake-up does not reach an outside
    // loop).
    wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    pollSet_.reset(::epoll_create1(EPOLL_CLOEXEC));
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    epoll_event wanted{};
    wanted.events = EPOLLIN;
    if (!wake_ || !pollSet_ || !info ||
        ::epoll_ctl(pollSet_.get(), EPOLL_CTL_ADD, info->epoll_fd, &wanted) != 0 ||
        ::epoll_ctl(pollSet_.get(), EPOLL_CTL_ADD, wake_.get(), &wanted) != 0) {
        const int error = errno;
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
        options_.warn(std::string("web interface not started: ") + std::strerror(error));
        return error;
    }
    observe();
    options_.say("web interface on http://" + address_ + ":" + std::to_string(port_) + "/");
    if (!isLoopback(bound.sin_addr)) {
        options_.warn("warning: the web interface listens on " + address_ +
                      ", reachable from other machines; only the password protects it");
    }
    return 0;
}

void WebInterface::stop() {
    if (!daemon_) return;
    // Logins being checked finish (resuming their requests) and suspended long polls are
    // answered first: the server cannot stop while it holds them.
    loginWorker_.stop();
    for (Request* request : waiting_) MHD_resume_connection(request->connection);
    for (int i = 0; i < 4 && (!waiting_.empty() || !checking_.empty()); ++i) MHD_run(daemon_);
    waiting_.clear();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    guests_.clear();
    pollSet_.reset();
    wake_.reset();
}

int WebInterface::pollDescriptor() const {
    return daemon_ ? pollSet_.get() : -1;
}

int WebInterface::timeoutMs() const {
    if (!daemon_) return -1;
    MHD_UNSIGNED_LONG_LONG timeout = 0;
    MHD_UNSIGNED_LONG_LONG most = 60000;
    if (MHD_get_timeout(daemon_, &timeout) == MHD_YES) most = std::min(most, timeout);
    // The next late head.
    const auto now = Clock::now();
    for (const auto& [connection, guest] : guests_) {
        if (!guest.waitingForHead || !guest.stranger || guest.ended) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(guest.headDeadline - now);
        most = std::min<MHD_UNSIGNED_LONG_LONG>(
            most, static_cast<MHD_UNSIGNED_LONG_LONG>(std::max<int64_t>(0, left.count() + 1)));
    }
    return static_cast<int>(most);
}

void WebInterface::connectionStarted(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    Guest guest;
    guest.fd = info ? info->connect_fd : -1;
    guest.address = clientAddress(connection);
    guest.order = ++guestsCome_;
    guest.headDeadline = Clock::now() + headTimeout_;
    // Judged after the run that took it, when its head has had the chance to come.
    guests_[connection] = guest;
}

void WebInterface::connectionClosed(MHD_Connection* connection) {
    guests_.erase(connection);
}

void WebInterface::end(Guest& guest) {
    // The server sees the connection closed at its next run and ends it there.
    if (guest.ended) return;
    guest.ended = true;
    if (guest.fd >= 0) ::shutdown(guest.fd, SHUT_RDWR);
}

void WebInterface::enforceGuests() {
    const auto now = Clock::now();
    std::map<uint32_t, size_t> byAddress;
    size_t strangers = 0;
    for (auto& [connection, guest] : guests_) {
        if (guest.ended || !guest.stranger) continue;
        if (guest.waitingForHead && now >= guest.headDeadline) {
            end(guest);
            continue;
        }
        ++byAddress[guest.address];
        ++strangers;
    }
    // The stranger of `address` to end first: the oldest of those still waiting for their
    // head, else the oldest (one being answered goes on; a suspended one would not see the end
    // until resumed).
    auto firstToEnd = [this](uint32_t address) {
        Guest* first = nullptr;
        for (auto& [connection, guest] : guests_) {
            if (guest.ended || !guest.stranger || guest.address != address) continue;
            if (!first || (guest.waitingForHead && !first->waitingForHead) ||
                (guest.waitingForHead == first->waitingForHead && guest.order < first->order))
                first = &guest;
        }
        return first;
    };
    for (auto& [address, count] : byAddress) {
        for (; count > strangersPerAddress_; --count, --strangers) {
            Guest* guest = firstToEnd(address);
            if (!guest) break;
            end(*guest);
        }
    }
    // Over the total, the address with the most gives up one; of addresses with as many, the
    // one whose stranger came first.
    while (strangers > strangers_) {
        Guest* chosen = nullptr;
        size_t most = 0;
        for (auto& [address, count] : byAddress) {
            if (count == 0 || count < most) continue;
            Guest* guest = firstToEnd(address);
            if (!guest) continue;
            if (count > most || guest->order < chosen->order) {
                chosen = guest;
                most = count;
            }
        }
        if (!chosen) break;
        --byAddress[chosen->address];
        --strangers;
        end(*chosen);
    }
}

bool WebInterface::knownHead(MHD_Connection* connection) const {
    const char* authorization =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Authorization");
    if (authorization) {
        const std::string text = authorization;
        const std::string scheme = "Bearer ";
        return !token_.empty() && text.rfind(scheme, 0) == 0 &&
               sameSecret(text.substr(scheme.size()), token_);
    }
    const char* cookie = MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, kSessionCookie);
    if (!cookie) return false;
    auto it = sessions_.find(cookie);
    return it != sessions_.end() && Clock::now() - it->second.lastUse <= kSessionIdle;
}

void WebInterface::run() {
    if (!daemon_) return;
    uint64_t wakes = 0;
    while (::read(wake_.get(), &wakes, sizeof wakes) > 0) {
    }
    MHD_run(daemon_);
    // A login answered in that run (its check resumed it from the worker) is sent now: the
    // server would wait for the socket's next event otherwise.
    if (loginAnswered_) {
        loginAnswered_ = false;
        MHD_run(daemon_);
    }
    enforceGuests();
    // A request that changed a dialog (an action) is answered to the held polls at once.
    answerHeldPolls();
}

void WebInterface::afterTick() {
    // Late heads are ended; the server closes them at its next run.
    if (daemon_) enforceGuests();
    // What the tick changed is answered at once.
    answerHeldPolls();
    if (waiting_.empty()) return;
    const auto now = Clock::now();
    for (size_t i = 0; i < waiting_.size();) {
        Request* request = waiting_[i];
        if (now >= request->deadline) {
            waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
            MHD_resume_connection(request->connection);
        } else {
            ++i;
        }
    }
    if (daemon_) MHD_run(daemon_);
}

void WebInterface::completed(MHD_Connection* connection, void** state) {
    // A stranger kept open for its next request has the time of one head for it; a logged-in
    // user's connection waits as long as the server keeps an idle one.
    auto guest = guests_.find(connection);
    if (guest != guests_.end() && guest->second.stranger) {
        guest->second.waitingForHead = true;
        guest->second.headDeadline = Clock::now() + headTimeout_;
    }
    auto* request = static_cast<Request*>(*state);
    if (!request) return;
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), request), waiting_.end());
    delete request;
    *state = nullptr;
}

// Subscribes once to the dialogs; without a main window it leaves observing_ false so that a later
// call can try again. The position in pageDialogs() becomes the index into marked_ and changedIn_,
// and changesSince() relies on the same order.
void WebInterface::observe() {
    if (observing_ || !app_.mainWindow()) return;
    observing_ = true;
    const std::vector<Dialog*> dialogs = pageDialogs(app_);
    changedIn_.assign(dialogs.size(), generation_);
    marked_.assign(dialogs.size(), false);
    for (size_t index = 0; index < dialogs.size(); ++index) {
        const Dialog& dialog = *dialogs[index];
        auto mark = [this, index] { dialogChanged(index); };
        // Its bound fields and lists are reported by the dialog; its tables by themselves.
        subscriptions_.push_back(dialog.controlChanged().subscribe([mark](int) { mark(); }));
        subscriptions_.push_back(dialog.windowChanged().subscribe(mark));
        // Every control is asked for a table, and those without one are skipped.
        for (const ControlTemplate& control : dialog.layout().controls) {
            if (const ListViewTable* table = dialog.table(control.id))
                subscriptions_.push_back(
                    table->changed().subscribe([mark](const TableChange&) { mark(); }));
        }
    }
}

void WebInterface::dialogChanged(size_t index) {
    // Only marked here: the held polls are answered once the tick or the request that made
    // the change has ended, with everything it changed.
    marked_[index] = true;
    anyMarked_ = true;
}

void WebInterface::answerHeldPolls() {
    // Without a mark the resumed polls would find nothing new, so they are left waiting.
    if (!daemon_ || !anyMarked_ || waiting_.empty()) return;
    // At most one answer every kAnswerSpacing: a list filling tick after tick is sent as a
    // few larger changes rather than as one per tick. The rest waits for the next tick.
    if (Clock::now() - lastAnswer_ < kAnswerSpacing) return;
    for (Request* request : waiting_) MHD_resume_connection(request->connection);
    // Cleared before MHD_run(), because the handlers it calls may add new polls to waiting_, and
    // those must be kept.
    waiting_.clear();
    MHD_run(daemon_);
}

// Folds all marks since the last call into one step: if dialogs 2 and 5 are marked at generation
// 7, both get 8. Without marks the number stays, which is how answer() knows that a page is up to
// date.
void WebInterface::settle() {
    if (!anyMarked_) return;
    anyMarked_ = false;
    ++generation_;
    for (size_t index = 0; index < marked_.size(); ++index) {
        if (!marked_[index]) continue;
        marked_[index] = false;
        changedIn_[index] = generation_;
    }
}

std::string WebInterface::changesSince(uint64_t since, bool withRows) {
    Json dialogs = Json::array();
    const std::vector<Dialog*> shown = pageDialogs(app_);
    for (size_t index = 0; index < shown.size(); ++index) {
        if (since != 0 && index < changedIn_.size() && changedIn_[index] <= since) continue;
        Json dialog = dialogJson(*shown[index], &app_, withRows);
        if (!withRows) {
            for (Json& control : dialog["controls"]) {
                if (!control.contains("table")) continue;
                const ListViewTable* table = shown[index]->table(control["id"].get<int>());
                for (const auto& [name, journal] : journals_) {
                    if (&journal->table() != table) continue;
                    control["table"]["feed"] = name;
                    control["table"]["feedGeneration"] = journal->generation();
                }
            }
        }
        dialogs.push_back(std::move(dialog));
    }
    return "{\"generation\":" + std::to_string(generation_) + ",\"dialogs\":" + dump(dialogs) + "}";
}

bool WebInterface::hostAllowed(const char* host) const {
    if (!host) return false;
    const std::string text = host;
    const std::string suffix = ":" + std::to_string(port_);
    if (text.size() <= suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string name = text.substr(0, text.size() - suffix.size());
    if (name == address_) return true;
    in_addr named{};
    bool literal = inet_pton(AF_INET, name.c_str(), &named) == 1;
    // Any numeric address passes, as DNS plays no part in reaching it; of the names, only
    // localhost does.
    if (wildcard_) return literal || name == "localhost";
    // A loopback servent is also reached as localhost; never by any other name, so that a
    // page elsewhere cannot rebind a name of its own to this address.
    in_addr bound{};
    inet_pton(AF_INET, address_.c_str(), &bound);
    return isLoopback(bound) && name == "localhost";
}

// Finds the session by its cookie and renews its idle time, so a page that keeps polling stays
// logged in. The result points into sessions_ and is invalid once that entry is erased. The token
// is copied out so that a logout can erase by it.
WebInterface::Session* WebInterface::sessionOf(MHD_Connection* connection, std::string* token) {
    const char* cookie = MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, kSessionCookie);
    if (!cookie) return nullptr;
    auto it = sessions_.find(cookie);
    if (it == sessions_.end()) return nullptr;
    const auto now = Clock::now();
    if (now - it->second.lastUse > kSessionIdle) {
        sessions_.erase(it);
        return nullptr;
    }
    it->second.lastUse = now;
    if (token) *token = it->first;
    return &it->second;
}

int WebInterface::login(MHD_Connection* connection, Request& request) {
    const uint32_t from = clientAddress(connection);
    const auto now = Clock::now();
    if (!request.login) {
        const uint32_t tick = app_.clock().tickCount();
        auto throttle = throttles_.find(from);
        const uint32_t remaining =
            throttle != throttles_.end() ? throttle->second.remainingAt(tick) : 0;
        if (remaining > 0) {
            // Whole seconds, rounded up: a retry after that many is let through.
            return replyError(connection, 429, "too many wrong passwords; wait",
                              {{"Retry-After", std::to_string((remaining + 999) / 1000)}});
        }
        if (checking_.count(from) != 0 || loginWorker_.inFlight() >= LoginWorker::kMaxAtOnce) {
            return replyError(connection, 429, "other logins are being checked; try again",
                              {{"Retry-After", "1"}});
        }
        Json body = Json::parse(request.body, nullptr, false);
        auto check = std::make_shared<LoginWorker::Check>();
        if (body.is_object() && body.contains("password") && body["password"].is_string()) {
            check->password = body["password"].get<std::string>();
        }
        check->hash = password_.hash();
        // Suspended before the worker can resume it; answered by the call after the check.
        request.login = check;
        request.suspended = true;
        checking_.insert(from);
        MHD_suspend_connection(connection);
        const int wake = wake_.get();
        loginWorker_.submit(check, [connection, wake] {
            MHD_resume_connection(connection);
            const uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
        });
        return 1;
    }
    if (!request.login->finished.load(std::memory_order_acquire)) {
        // Resumed for another reason (the server stopping): no check, no session.
        checking_.erase(from);
        request.login.reset();
        return replyError(connection, 503, "shutting down");
    }
    const bool matched = request.login->matched;
    loginAnswered_ = true;
    request.login.reset();
    request.suspended = false;
    checking_.erase(from);
    const uint32_t tick = app_.clock().tickCount();
    auto throttle = throttles_.find(from);
    if (!matched) {
        if (throttles_.size() >= kMaxThrottles && throttle == throttles_.end()) {
            // The oldest waits are dropped first: each is over by now or soon.
            auto oldest = std::min_element(
                throttles_.begin(), throttles_.end(), [tick](const auto& a, const auto& b) {
                    return a.second.remainingAt(tick) < b.second.remainingAt(tick);
                });
            throttles_.erase(oldest);
        }
        Throttle& t = throttles_[from];
        t.failures = std::min(t.failures + 1, 16);
        int seconds = std::min(1 << std::min(t.failures - 1, 6), kMaxDelaySeconds);
        t.since = tick;
        t.waitMs = static_cast<uint32_t>(seconds) * 1000;
        return replyError(connection, 401, "wrong password");
    }
    throttles_.erase(from);
    if (sessions_.size() >= kMaxSessions) {
        auto oldest = std::min_element(
            sessions_.begin(), sessions_.end(),
            [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
        sessions_.erase(oldest);
    }
    std::string token = randomHex(32);
    Session session{randomHex(32), now};
    std::string csrf = session.csrf;
    sessions_[token] = std::move(session);
    return replyJson(connection, 200, Json{{"csrf", csrf}},
                     {{"Set-Cookie", std::string(kSessionCookie) + "=" + token +
                                         "; Path=/; HttpOnly; SameSite=Strict"}});
}

int WebInterface::handle(MHD_Connection* connection, const char* url, const char* method,
                         const char* uploadData, size_t* uploadSize, void** state) {
    if (*state == nullptr) {
        // The head has come: whether it is a logged-in user's is judged now.
        auto guest = guests_.find(connection);
        if (guest != guests_.end()) {
            guest->second.waitingForHead = false;
            guest->second.stranger = !knownHead(connection);
        }
        auto* request = new Request;
        request->connection = connection;
        *state = request;
        return 1;
    }
    Request& request = *static_cast<Request*>(*state);
    if (*uploadSize != 0) {
        if (request.body.size() + *uploadSize > kMaxBody) {
            request.tooLarge = true;
        } else {
            request.body.append(uploadData, *uploadSize);
        }
        *uploadSize = 0;
        return 1;
    }
    return answer(connection, request, url ? url : "", method ? method : "");
}

// Who may call a route.
enum class WebInterface::Access {
    // Anyone: answered before a session is looked up, and any other method on its path is
    // answered 405. A POST still must not come from a foreign origin.
    Open,
    // With or without a session (the handler is told which).
    AnySession,
    // Only with a session; a POST also needs the session's CSRF token.
    Session,
};

// One entry of the API: a GET route also answers HEAD.
struct WebInterface::Route {
    const char* method;
    const char* path;
    Access access;
    int (WebInterface::*handler)(Call&);
};

// What a handler is given: the request, its session (when it has one) and, for a POST, the
// body already read as JSON.
struct WebInterface::Call {
    MHD_Connection* connection;
    Request& request;
    Session* session = nullptr;
    std::string token;  // the session's cookie value
    Json body;
};

const std::vector<WebInterface::Route>& WebInterface::routes() {
    static const std::vector<Route> table = {
        {"POST", "/api/login", Access::Open, &WebInterface::postLogin},
        {"GET", "/api/session", Access::AnySession, &WebInterface::getSession},
        {"POST", "/api/logout", Access::Session, &WebInterface::postLogout},
        {"POST", "/api/action", Access::Session, &WebInterface::postAction},
        {"POST", "/api/search", Access::Session, &WebInterface::postSearch},
        {"POST", "/api/download", Access::Session, &WebInterface::postDownload},
        {"POST", "/api/abort", Access::Session, &WebInterface::postAbort},
        {"GET", "/api/status", Access::Session, &WebInterface::getStatus},
        {"GET", "/api/results", Access::Session, &WebInterface::getResults},
        {"GET", "/api/transfers", Access::Session, &WebInterface::getTransfers},
        {"GET", "/api/settings", Access::Session, &WebInterface::getSettings},
        {"POST", "/api/settings", Access::Session, &WebInterface::postSettings},
        {"GET", "/api/ui", Access::Session, &WebInterface::getUi},
        {"GET", "/api/rows", Access::Session, &WebInterface::getRows},
    };
    return table;
}

bool WebInterface::foreignOrigin(MHD_Connection* connection) const {
    // A browser names the page that sent a request; a state-changing one must come from this
    // interface's own page.
    const char* origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin");
    if (!origin) return false;
    std::string text = origin;
    return text.rfind("http://", 0) != 0 || !hostAllowed(text.substr(7).c_str());
}

int WebInterface::answer(MHD_Connection* connection, Request& request, const std::string& url,
                         const std::string& method) {
    if (!hostAllowed(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host"))) {
        return replyError(connection, 421, "the Host header does not name this server");
    }
    if (request.tooLarge) return replyError(connection, 413, "request too large");
    const bool get = method == "GET" || method == "HEAD";
    const bool post = method == "POST";

    if (url.rfind("/api/", 0) != 0) {
        if (!get) return replyError(connection, 405, "method not allowed", {{"Allow", "GET"}});
        const Asset* asset = findAsset(url);
        if (!asset) return replyError(connection, 404, "not found");
        return reply(connection, 200,
                     std::string(reinterpret_cast<const char*>(asset->data), asset->size),
                     asset->contentType);
    }

    const Route* route = nullptr;
    for (const Route& entry : routes()) {
        if (url != entry.path) continue;
        const bool wantsGet = std::strcmp(entry.method, "GET") == 0;
        if (entry.access == Access::Open && !(wantsGet ? get : method == entry.method)) {
            return replyError(connection, 405, "method not allowed", {{"Allow", entry.method}});
        }
        if (wantsGet ? get : method == entry.method) route = &entry;
    }
    Call call{connection, request, nullptr, {}, Json::object()};
    if (route && route->access == Access::Open) {
        if (post && foreignOrigin(connection))
            return replyError(connection, 403, "request from another origin");
        return (this->*route->handler)(call);
    }
    // The access token stands for a session and needs no CSRF token; a wrong one is refused
    // whatever cookie comes with it.
    const char* authorization =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Authorization");
    const bool byToken = authorization != nullptr;
    if (byToken) {
        const std::string text = authorization;
        const std::string scheme = "Bearer ";
        if (token_.empty() || text.rfind(scheme, 0) != 0 ||
            !sameSecret(text.substr(scheme.size()), token_)) {
            return replyError(connection, 401, "wrong access token",
                              {{"WWW-Authenticate", "Bearer"}});
        }
        tokenSession_.lastUse = Clock::now();
        call.session = &tokenSession_;
    } else {
        call.session = sessionOf(connection, &call.token);
    }
    if (route && route->access == Access::AnySession) return (this->*route->handler)(call);
    if (!call.session) return replyError(connection, 401, "log in first");

    if (post) {
        const char* csrf = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-CSRF-Token");
        if (!byToken && (!csrf || !sameSecret(csrf, call.session->csrf))) {
            return replyError(connection, 403, "missing or wrong X-CSRF-Token");
        }
        if (foreignOrigin(connection))
            return replyError(connection, 403, "request from another origin");
        call.body =
            request.body.empty() ? Json::object() : Json::parse(request.body, nullptr, false);
        if (call.body.is_discarded()) return replyError(connection, 400, "the body is not JSON");
        if (!app_.mainWindow()) return replyError(connection, 503, "shutting down");
    } else if (!get) {
        return replyError(connection, 405, "method not allowed");
    }
    if (!route) return replyError(connection, 404, "no such call");
    return (this->*route->handler)(call);
}

int WebInterface::postLogin(Call& call) {
    return login(call.connection, call.request);
}

int WebInterface::getSession(Call& call) {
    if (!call.session) return replyJson(call.connection, 200, Json{{"loggedIn", false}});
    return replyJson(call.connection, 200, Json{{"loggedIn", true}, {"csrf", call.session->csrf}});
}

int WebInterface::postLogout(Call& call) {
    sessions_.erase(call.token);
    return replyJson(call.connection, 200, Json{{"ok", true}},
                     {{"Set-Cookie", std::string(kSessionCookie) +
                                         "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"}});
}

int WebInterface::postAction(Call& call) {
    int result = applyAction(app_, call.body);
    if (result < 0) return replyError(call.connection, 400, "malformed action");
    return replyJson(call.connection, 200, Json{{"result", result}});
}

int WebInterface::postSearch(Call& call) {
    const Json& body = call.body;
    if (!body.contains("text") || !body["text"].is_string()) {
        return replyError(call.connection, 400, "give {\"text\": \"...\"}");
    }
    Dialog& view = app_.mainWindow()->searchView().dialog();
    int typed = view.userType(ids::kSearchQuery, body["text"].get<std::string>());
    int clicked = typed == 0 ? view.userClick(ids::kSearchButton) : 1;
    return replyJson(
        call.connection, clicked == 0 ? 200 : 409,
        Json{{"result", clicked}, {"searchStatus", app_.fields().searchStatus.text()}});
}

int WebInterface::selectAndClick(Call& call, int resource, int list, int button,
                                 const TextField* heard) {
    Json rows;
    if (!rowsOf(call.body, rows))
        return replyError(call.connection, 400, "give {\"rows\": [0, ...]}");
    int selected = applyAction(
        app_, Json{{"dialog", resource}, {"action", "rows"}, {"id", list}, {"rows", rows}});
    Dialog* view = dialogByResource(app_, resource);
    std::optional<std::string> notice;
    Subscription told;
    if (heard) told = heard->changed().subscribe([&](const std::string& text) { notice = text; });
    int clicked = selected == 0 && view ? view->userClick(button) : 1;
    told.reset();
    Json reply{{"result", clicked}};
    if (notice) reply["notice"] = *notice;
    return replyJson(call.connection, clicked == 0 ? 200 : 409, reply);
}

int WebInterface::postDownload(Call& call) {
    // A file asked for again is not asked for twice; what the search view says of it
    // ("Already downloading: x") comes back for a client that shows no status line.
    return selectAndClick(call, kSearchViewDialog, ids::kSearchResults, ids::kSearchDownload,
                          &app_.fields().searchStatus);
}

int WebInterface::postAbort(Call& call) {
    return selectAndClick(call, kDownloadsViewDialog, ids::kDlList, ids::kDlAbort);
}

int WebInterface::getStatus(Call& call) {
    const int files = app_.database() ? app_.database()->fileCount() : 0;
    const int kilobytes = app_.database() ? app_.database()->totalKilobytes() : 0;
    Json status = {{"version", TESSORIN_VERSION},
                   {"caption", app_.mainWindow() ? app_.mainWindow()->dialog().caption() : ""},
                   {"port", app_.listener() ? app_.listener()->port() : 0},
                   {"listening", app_.listener() && app_.listener()->socket() >= 0},
                   {"portStatus", app_.fields().portStatus.text()},
                   {"connections", app_.connections().list().size()},
                   {"connectionCounts", app_.fields().connectionCounts.text()},
                   {"uploads", app_.transfers().uploads().size()},
                   {"downloads", app_.transfers().downloads().size()},
                   {"queued", app_.transfers().queue().size()},
                   {"sharedFiles", files},
                   {"sharedKilobytes", kilobytes},
                   {"results", app_.tables().results().table().rowCount()},
                   {"searchStatus", app_.fields().searchStatus.text()},
                   {"messages", app_.fields().messagesReceived.text()},
                   {"localDiscovery", app_.fields().localDiscovery.text()},
                   {"portMapping", app_.fields().portMapping.text()}};
    return replyJson(call.connection, 200, status);
}

int WebInterface::getResults(Call& call) {
    return replyJson(call.connection, 200, tableJson(app_.tables().results().table(), &app_));
}

int WebInterface::getTransfers(Call& call) {
    return replyJson(call.connection, 200,
                     Json{{"downloads", tableJson(app_.tables().downloads().table(), &app_)},
                          {"queue", tableJson(app_.tables().queue().table(), &app_)},
                          {"uploads", tableJson(app_.tables().uploads().table(), &app_)}});
}

int WebInterface::getSettings(Call& call) {
    Dialog* config = dialogByResource(app_, kConfigViewDialog);
    if (!config) return replyError(call.connection, 503, "shutting down");
    auto text = [config](int id) { return config->text(id); };
    return replyJson(call.connection, 200,
                     Json{{"settingsFile", app_.settings().filePath()},
                          {"port", text(ids::kCfgPort)},
                          {"downloadDirectory", downloadDirectory(app_.settings())},
                          {"sharedDirectories", text(ids::kCfgSharedDirectories)},
                          {"extensions", text(ids::kCfgExtensions)},
                          {"connectionSpeed", text(ids::kCfgSpeed)},
                          {"resultLimit", text(ids::kCfgResultLimit)},
                          {"myTtl", text(ids::kCfgMyTtl)},
                          {"maxTtl", text(ids::kCfgMaxTtl)},
                          {"forceIp", config->checked(ids::kCfgForceIp)},
                          {"forcedAddress", text(ids::kCfgForcedAddress)},
                          {"web", {{"address", address_}, {"port", port_}}}});
}

int WebInterface::getRows(Call& call) {
    const char* name = MHD_lookup_connection_value(call.connection, MHD_GET_ARGUMENT_KIND, "table");
    auto journal = name ? journals_.find(name) : journals_.end();
    if (journal == journals_.end())
        return replyError(call.connection, 404,
                          "give ?table=results|downloads|queue|uploads|connections&since=N");
    const char* text = MHD_lookup_connection_value(call.connection, MHD_GET_ARGUMENT_KIND, "since");
    uint64_t since = 0;
    if (text) {
        DecimalDigits digits = readDecimalDigits(text, 0, uint64_t{1} << 62);
        if (digits.count > 0 && text[digits.end] == '\0') since = digits.value;
    }
    return reply(call.connection, 200, dump(journal->second->since(since)));
}

std::string WebInterface::tokenPath() const {
    std::string directory = options_.profileDirectory.empty() ? "." : options_.profileDirectory;
    if (directory.back() != '/') directory += '/';
    return directory + kTokenFile;
}

int WebInterface::postSettings(Call& call) {
    // Each value goes in as the user would type it into the configuration view's field; the
    // download directory, which the desktop chooses with a dialog, must be an existing
    // directory given by its absolute path.
    Dialog* config = dialogByResource(app_, kConfigViewDialog);
    if (!config || !call.body.is_object() || call.body.empty())
        return replyError(call.connection, 400, "give {\"name\": value, ...}");
    struct Field {
        const char* name;
        int id;
    };
    static constexpr Field kFields[] = {
        {"port", ids::kCfgPort},
        {"sharedDirectories", ids::kCfgSharedDirectories},
        {"extensions", ids::kCfgExtensions},
        {"connectionSpeed", ids::kCfgSpeed},
        {"resultLimit", ids::kCfgResultLimit},
        {"myTtl", ids::kCfgMyTtl},
        {"maxTtl", ids::kCfgMaxTtl},
        {"forcedAddress", ids::kCfgForcedAddress},
    };
    Json refused = Json::array();
    for (const auto& [name, value] : call.body.items()) {
        std::string text;
        if (value.is_string()) {
            text = value.get<std::string>();
        } else if (value.is_number_unsigned() || value.is_number_integer()) {
            text = value.dump();
        } else if (!value.is_boolean()) {
            refused.push_back(name);
            continue;
        }
        if (name == "forceIp") {
            const bool wanted = value.is_boolean() ? value.get<bool>() : text == "1";
            if (config->checked(ids::kCfgForceIp) != wanted &&
                config->userClick(ids::kCfgForceIp) != 0)
                refused.push_back(name);
            continue;
        }
        if (name == "downloadDirectory") {
            struct stat info {};
            if (text.empty() || text[0] != '/' || ::stat(text.c_str(), &info) != 0 ||
                !S_ISDIR(info.st_mode)) {
                refused.push_back(name);
                continue;
            }
            app_.mainWindow()->configView().setDownloadDirectory(text);
            continue;
        }
        const Field* field = std::find_if(std::begin(kFields), std::end(kFields),
                                          [&name](const Field& f) { return name == f.name; });
        if (field == std::end(kFields) || value.is_boolean() ||
            config->userType(field->id, text) != 0 || config->text(field->id) != text)
            refused.push_back(name);
    }
    if (!refused.empty())
        return replyJson(call.connection, 409, Json{{"result", 1}, {"refused", refused}});
    return replyJson(call.connection, 200, Json{{"result", 0}});
}

int WebInterface::getUi(Call& call) {
    observe();
    settle();
    // A generation the page cannot have had from this run (a servent started again) counts
    // as none: it gets every dialog.
    const char* text = MHD_lookup_connection_value(call.connection, MHD_GET_ARGUMENT_KIND, "since");
    uint64_t since = 0;
    if (text) {
        DecimalDigits digits = readDecimalDigits(text, 0, uint64_t{1} << 62);
        if (digits.count > 0 && text[digits.end] == '\0' && digits.value <= generation_)
            since = digits.value;
    }
    Request& request = call.request;
    if (!request.suspended && since == generation_) {
        // Nothing new yet: held until a dialog reports a change or the poll has waited long
        // enough.
        request.suspended = true;
        request.deadline = Clock::now() + std::chrono::milliseconds(kLongPollMs);
        waiting_.push_back(&request);
        MHD_suspend_connection(call.connection);
        return 1;
    }
    request.suspended = false;
    lastAnswer_ = Clock::now();
    const char* rows = MHD_lookup_connection_value(call.connection, MHD_GET_ARGUMENT_KIND, "rows");
    return reply(call.connection, 200, changesSince(since, !rows || std::string(rows) != "0"));
}

}  // namespace tessorin::web
