#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LoginWorker.h"
#include "TableJournal.h"
#include "WebPassword.h"
#include "model/Signal.h"
#include "platform/UniqueFd.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace tessorin {
class Application;
class TextField;
}  // namespace tessorin

namespace tessorin::web {

// How the web interface is set up by its front end.
struct WebOptions {
    // Whether the front end is the desktop: then setting::WebEnabled is off by default (on for
    // the headless servent).
    bool desktop = false;
    // Where the password hash and the access token live (the profile directory).
    std::string profileDirectory;
    // Status and error lines (the headless servent's standard error).
    std::function<void(const std::string&)> say;
    std::function<void(const std::string&)> warn;
    // Where the password made at first start goes: when empty it is said (to a terminal);
    // otherwise it is written to this file, readable by its owner only, and only the file's
    // path is said, so that no log ever holds it.
    std::string firstPasswordFile;
};

// The name of that file in the profile directory, where the headless servent puts it when
// its standard error is no terminal of the user's (the journal, or --quiet).
inline constexpr const char* kFirstPasswordFileName = "first-web-password.txt";

// The web interface: the page and its JSON API over HTTP, from libmicrohttpd run from the
// servent's own loop. The loop waits on pollDescriptor() together with its tick timer and
// calls run() when it is readable or timeoutMs() has passed; no thread is started, so every
// request runs on the user-interface thread between ticks and touches the core directly.
//
// Every request must name the bound address in its Host header. The page's own files are the
// only files served. The API needs a session (an HttpOnly, SameSite=Strict cookie with a
// random token, made by logging in with the password); every state-changing request also
// needs the session's CSRF token in the header X-CSRF-Token. Failed logins from an address
// make it wait, longer after each failure; the wait runs on the servent's clock. Passwords
// are checked on worker threads (LoginWorker), a few at once; the request waits suspended
// meanwhile and the servent's thread goes on.
class WebInterface {
  public:
    // Settings: setting::WebEnabled (its default given by WebOptions::desktop),
    // setting::WebAddress, setting::WebPort, and the strangers' bounds
    // setting::WebHeadTimeout, setting::WebStrangersPerAddress, setting::WebStrangers.
    static constexpr const char* kSessionCookie = "tessorin_session";
    // The file of the profile directory holding the access token (the user's alone), made
    // anew at each start: a request with "Authorization: Bearer TOKEN" needs no session and
    // no CSRF token (CSRF guards the cookie, which a browser adds by itself; this header it
    // never adds).
    static constexpr const char* kTokenFile = "webtoken";
    // Largest request body taken; larger ones are answered 413.
    static constexpr size_t kMaxBody = 8192;
    // Memory for one connection's request line and headers; larger ones are refused.
    static constexpr size_t kConnectionMemory = 32 * 1024;
    // A long poll of the dialogs returns after this long even without a change.
    static constexpr int kLongPollMs = 25000;

    WebInterface(Application& app, WebOptions options);
    ~WebInterface();
    WebInterface(const WebInterface&) = delete;
    WebInterface& operator=(const WebInterface&) = delete;

    // Reads the settings and starts listening when enabled. Makes and shows the first
    // password when there is none. 0 when running or disabled, else the errno of the failure
    // (which has been said as an error line).
    int start();
    bool running() const { return daemon_ != nullptr; }
    // Stops listening; open requests are dropped.
    void stop();

    // The descriptor that becomes readable when there is work, or -1 when not running.
    int pollDescriptor() const;
    // Milliseconds until run() must be called even without input; -1 for no limit.
    int timeoutMs() const;
    // Does the work that is ready: accepts, reads, answers. Never waits.
    void run();
    // After a tick: answers the held long polls with what the tick changed, and those that
    // have waited long enough without a change.
    void afterTick();

    const std::string& address() const { return address_; }
    // The path of the token file, once started.
    std::string tokenPath() const;
    uint16_t port() const { return port_; }
    WebPassword& password() { return password_; }

    // Called by libmicrohttpd.
    void connectionStarted(MHD_Connection* connection);
    void connectionClosed(MHD_Connection* connection);
    int handle(MHD_Connection* connection, const char* url, const char* method,
               const char* uploadData, size_t* uploadSize, void** state);
    void completed(MHD_Connection* connection, void** state);

  private:
    struct Session {
        std::string csrf;
        std::chrono::steady_clock::time_point lastUse;
    };
    struct Throttle {
        int failures = 0;
        uint32_t since = 0;   // the servent clock's tickCount() at the last failure
        uint32_t waitMs = 0;  // how long from then no login is tried
        // Milliseconds of the wait still to come at `tick` (readings wrap: their difference).
        uint32_t remainingAt(uint32_t tick) const {
            const uint32_t elapsed = tick - since;
            return elapsed < waitMs ? waitMs - elapsed : 0;
        }
    };
    // An open connection. Until its request head has come it is a stranger; so is one whose
    // head carried no session cookie or access token of this run. A stranger's head must come
    // whole by `headDeadline`; strangers are few per address and in all (enforceGuests()).
    struct Guest {
        int fd = -1;
        uint32_t address = 0;
        uint64_t order = 0;  // when it came, among the others
        std::chrono::steady_clock::time_point headDeadline;
        bool stranger = true;
        bool waitingForHead = true;
        bool ended = false;  // shut down; the server closes it at its next run
    };
    struct Request;
    enum class Access;
    struct Route;
    struct Call;

    // The API: each path and method, who may call it, and its handler. answer() applies the
    // Host, size, session, CSRF, origin and body checks once around the handler it finds.
    static const std::vector<Route>& routes();
    int answer(MHD_Connection* connection, Request& request, const std::string& url,
               const std::string& method);
    bool hostAllowed(const char* host) const;
    // Whether the request names an Origin other than this interface.
    bool foreignOrigin(MHD_Connection* connection) const;

    // One handler per endpoint (routes() pairs them with their paths).
    int postLogin(Call& call);
    int getSession(Call& call);
    int postLogout(Call& call);
    int postAction(Call& call);
    int postSearch(Call& call);
    int postDownload(Call& call);
    int postAbort(Call& call);
    int getStatus(Call& call);
    int getResults(Call& call);
    int getTransfers(Call& call);
    int getSettings(Call& call);
    int postSettings(Call& call);
    int getUi(Call& call);
    int getRows(Call& call);
    // Selects the rows of {"rows": [...]} in a list view and clicks a button of its view. With
    // `heard`, a text the click sets in that field comes back as "notice".
    int selectAndClick(Call& call, int resource, int list, int button,
                       const TextField* heard = nullptr);
    Session* sessionOf(MHD_Connection* connection, std::string* token = nullptr);
    // Whether a head carries a session cookie or the access token (neither is refreshed).
    bool knownHead(MHD_Connection* connection) const;
    // Ends what is over the caps of strangers (the oldest stranger of an address over
    // setting::WebStrangersPerAddress, then of the address with the most while they are more
    // than setting::WebStrangers: the newest, a user who has just come, stays), and the
    // strangers whose head is late.
    void enforceGuests();
    void end(Guest& guest);
    // A login: the first call hands the password to the worker and suspends the request;
    // the call after its check has finished answers it.
    int login(MHD_Connection* connection, Request& request);
    // Subscribes to the dialogs the page draws and to their list views' tables, once the main
    // window exists; every report marks its dialog changed and wakes the waiting long polls.
    void observe();
    void dialogChanged(size_t index);
    // Resumes the held polls when a dialog was marked, and runs the server to answer them.
    void answerHeldPolls();
    // Gives the dialogs marked since the last answer the next generation.
    void settle();
    // {"generation": G, "dialogs": [...]}: the dialogs changed after generation `since`
    // (every dialog for 0).
    // The dialogs changed after `since`; without `withRows` their lists carry no rows but
    // the name (`feed`) and generation (`feedGeneration`) of their delta feed.
    std::string changesSince(uint64_t since, bool withRows = true);

    Application& app_;
    WebOptions options_;
    WebPassword password_;
    MHD_Daemon* daemon_ = nullptr;
    std::string address_;
    uint16_t port_ = 0;
    bool wildcard_ = false;
    std::map<std::string, Session> sessions_;
    // The delta feed of the five lists' tables, by the name /api/rows knows them by.
    std::map<std::string, std::unique_ptr<TableJournal>> journals_;
    std::string token_;     // the access token of kTokenFile
    Session tokenSession_;  // what a request with the token acts as
    std::map<uint32_t, Throttle> throttles_;
    std::map<MHD_Connection*, Guest> guests_;
    uint64_t guestsCome_ = 0;
    std::chrono::milliseconds headTimeout_{10000};
    size_t strangersPerAddress_ = 8;
    size_t strangers_ = 32;
    // Password checks run here, never on the servent's thread; the addresses whose login is
    // being checked (one at a time each).
    LoginWorker loginWorker_;
    std::set<uint32_t> checking_;
    bool loginAnswered_ = false;
    UniqueFd wake_;                  // written by the worker when a check has finished
    UniqueFd pollSet_;               // the server's descriptor and wake_, what the loop waits on
    std::vector<Request*> waiting_;  // long polls held until the dialogs change

    // The change journal of the page's dialogs: the generation grows by one for each answer
    // that follows reports, and each dialog carries the generation it last changed in.
    uint64_t generation_ = 1;
    std::vector<uint64_t> changedIn_;  // by index in pageDialogs()
    std::vector<bool> marked_;         // reported since the last answer
    bool anyMarked_ = false;
    // The subscriptions to the dialogs and their tables; they end with the interface.
    std::vector<Subscription> subscriptions_;
    bool observing_ = false;
    std::chrono::steady_clock::time_point lastAnswer_{};
};

}  // namespace tessorin::web
