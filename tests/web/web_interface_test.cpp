// The web interface's HTTP handling, over real loopback connections to a started servent:
// logging in, sessions and their CSRF token, the Host check, what files are served, the
// limits on request size and the slowing of wrong passwords.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "WebInterface.h"
#include "WebPassword.h"
#include "application/Application.h"
#include "peer/PeerList.h"
#include "platform/Clock.h"
#include "servent/Connections.h"
#include "share/SharedFileDatabase.h"
#include "support/Sandbox.h"
#include "support/ServentBuilder.h"
#include "support/TransferFixtures.h"
#include "support/ui_fixture.h"
#include "ui/MainWindow.h"
#include "ui/SearchView.h"

namespace tessorin {
namespace {

using test::Sandbox;
using Json = nlohmann::json;

constexpr const char* kPassword = "correct horse battery";

// A parsed HTTP reply. The status stays 0 when there is none: the connection failed, the time ran
// out before the headers ended, or the bytes did not begin as HTTP/1.1.
struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    // A plain, case-sensitive search through the status line and headers. A text that ends in CRLF
    // pins down the end of a value, so that a wait of 1 is not found in a wait of 16.
    bool has(const std::string& text) const { return head.find(text) != std::string::npos; }
};

// A started servent with its web interface on a free loopback port; requests are sent over
// real sockets while the test runs the interface's work, as the servent's loop would.
class WebInterfaceTest : public ::testing::Test {
  protected:
    WebInterfaceTest() : home("HOME", box.root()), config("XDG_CONFIG_HOME", box.path(".config")) {
        webPort = test::freeLoopbackPort();
        web::initialiseCrypto();
        web::WebPassword stored(box.root());
        EXPECT_EQ(stored.set(kPassword), 0);
        test::ServentBuilder builder(box);
        app =
            builder.settings("webport=" + std::to_string(webPort) + "\n", test::freeLoopbackPort())
                .clock(clock)
                .start();
        EXPECT_EQ(builder.startResult(), 0);
        web::WebOptions webOptions;
        webOptions.profileDirectory = box.root();
        webOptions.warn = [this](const std::string& text) { warnings.push_back(text); };
        interface = std::make_unique<web::WebInterface>(*app, webOptions);
        EXPECT_EQ(interface->start(), 0);
        host = "127.0.0.1:" + std::to_string(webPort);
    }
    ~WebInterfaceTest() override {
        interface.reset();
        app->closeMainWindow();
        app->tearDown();
    }

    // Sends `request` from `from` and runs the interface until the reply has come and the
    // connection is closed (every request asks for that), or 5 s have passed.
    Reply exchange(const std::string& request, const char* from = "127.0.0.1") {
        Reply reply;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return reply;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(webPort));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return reply;
        }
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        std::string received;
        size_t sent = 0;
        // Measured on the real steady clock, because the fixture's own clock would not reach a
        // deadline by itself.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool closed = false;
        // Client and server share this one thread, so neither side may block for long. Each round
        // sends what the socket takes, lets the interface work and waits at most 1 ms for bytes.
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            if (sent < request.size()) {
                // A partial send leaves the rest for the next round, which matters for requests
                // larger than the socket's buffer. MSG_NOSIGNAL prevents a SIGPIPE from ending the
                // test program when the server closes before it has read everything.
                ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
                if (n > 0) sent += static_cast<size_t>(n);
            }
            interface->run();
            pollfd wanted{fd, POLLIN, 0};
            if (::poll(&wanted, 1, 1) > 0) {
                char buffer[65536];
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) received.append(buffer, static_cast<size_t>(n));
                // Zero is an orderly close. An error other than EAGAIN, such as a reset, ends the
                // exchange too, and what arrived before it is still parsed below.
                if (n == 0 || (n < 0 && errno != EAGAIN)) closed = true;
            }
        }
        ::close(fd);
        size_t end = received.find("\r\n\r\n");
        if (received.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
        // The prefix "HTTP/1.1 " is 9 characters long, so the three digits of the status start at
        // offset 9.
        reply.status = std::stoi(received.substr(9, 3));
        // Keeping two more characters includes the CRLF of the last header line, so that searches
        // ending in CRLF also match there.
        reply.head = received.substr(0, end + 2);
        reply.body = received.substr(end + 4);
        return reply;
    }

    // Asks for the connection to be closed because exchange() reads until the close and does not
    // look at Content-Length. The extra headers are pasted in as they are, so each has to bring
    // its own CRLF.
    std::string request(const std::string& method, const std::string& path,
                        const std::string& headers = {}, const std::string& body = {}) const {
        std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + host +
                           "\r\nConnection: close\r\n" + headers;
        // A POST gets a Content-Length even when its body is empty, in which case it is 0.
        if (!body.empty() || method == "POST") {
            text +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
        }
        return text + "\r\n" + body;
    }

    // Logs in; the session cookie header and the CSRF token.
    bool login(std::string& cookie, std::string& csrf, const char* from = "127.0.0.1") {
        Reply reply =
            exchange(request("POST", "/api/login", "", Json{{"password", kPassword}}.dump()), from);
        if (reply.status != 200) return false;
        size_t at = reply.head.find("Set-Cookie: ");
        if (at == std::string::npos) return false;
        // Skips the 12 characters of "Set-Cookie: " and stops at the end of that line. From
        // "tessorin_session=ab; HttpOnly" the cut at the semicolon below keeps
        // "tessorin_session=ab", as a client sends no attributes back.
        std::string line = reply.head.substr(at + 12, reply.head.find("\r\n", at) - at - 12);
        cookie = "Cookie: " + line.substr(0, line.find(';')) + "\r\n";
        csrf = Json::parse(reply.body)["csrf"].get<std::string>();
        return true;
    }

    // Declared before the servent that reads it. Close below the wrap of its 32 bits, so that
    // waits on it cross the wrap.
    ManualClock clock{0xFFFFF000u};
    // Declared before home and config, whose initialisers take their paths from it, and before
    // app, which works on its files.
    Sandbox box;
    test::ui::ScopedEnv home;
    test::ui::ScopedEnv config;
    int webPort = 0;
    std::string host;
    std::unique_ptr<Application> app;
    std::unique_ptr<web::WebInterface> interface;
    std::vector<std::string> warnings;
};

// The password file is replaced whole and is the user's alone; what an interrupted write
// left beside it goes when the interface starts, and nothing else does.
TEST_F(WebInterfaceTest, ThePasswordFileIsPrivateAndInterruptedWritesAreCleanedAtStart) {
    const std::string file = box.path(web::WebPassword::kFileName);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    web::WebPassword stored(box.root());
    ASSERT_TRUE(stored.load());
    EXPECT_TRUE(stored.verify(kPassword));
    EXPECT_FALSE(box.exists("webpassword.tmp-"));

    interface.reset();
    box.writeFile("webpassword.tmp-a1B2c3", "half a hash");
    box.writeFile("webpassword.tmp-keep", "not one of ours");
    web::WebOptions webOptions;
    webOptions.profileDirectory = box.root();
    interface = std::make_unique<web::WebInterface>(*app, webOptions);
    ASSERT_EQ(interface->start(), 0);
    EXPECT_FALSE(box.exists("webpassword.tmp-a1B2c3"));
    EXPECT_TRUE(box.exists("webpassword.tmp-keep"));
    EXPECT_TRUE(stored.load());
    EXPECT_TRUE(stored.verify(kPassword));
}

TEST_F(WebInterfaceTest, LoginGivesAStrictHttpOnlySessionAndWrongPasswordsAreRefused) {
    Reply wrong = exchange(request("POST", "/api/login", "", R"({"password":"wrong"})"));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_FALSE(wrong.has("Set-Cookie"));

    Reply right = exchange(request("POST", "/api/login", "", Json{{"password", kPassword}}.dump()),
                           "127.0.0.2");
    ASSERT_EQ(right.status, 200) << right.head << right.body;
    EXPECT_TRUE(right.has("Set-Cookie: tessorin_session="));
    EXPECT_TRUE(right.has("; HttpOnly"));
    EXPECT_TRUE(right.has("; SameSite=Strict"));
    EXPECT_EQ(Json::parse(right.body)["csrf"].get<std::string>().size(), 64u);

    struct Case {
        const char* what;
        std::string body;
    };
    // A login sent by a page elsewhere is refused before the password is looked at.
    Reply foreign = exchange(request("POST", "/api/login", "Origin: http://elsewhere.example\r\n",
                                     Json{{"password", kPassword}}.dump()),
                             "127.0.0.4");
    // The password in this request is the right one, so the refusal can only come from the Origin
    // header.
    EXPECT_EQ(foreign.status, 403);
    EXPECT_FALSE(foreign.has("Set-Cookie"));

    const Case malformed[] = {{"not JSON", "password="},
                              {"no password", "{}"},
                              {"password not a text", R"({"password":7})"}};
    for (const Case& c : malformed) {
        SCOPED_TRACE(c.what);
        // Dividing by 100 accepts any status from 400 to 499, since the test asks for a refusal
        // and not for a particular code.
        EXPECT_EQ(exchange(request("POST", "/api/login", "", c.body), "127.0.0.3").status / 100, 4);
    }
}

// Passwords are checked on the worker while the servent ticks on: logins sent together are
// all read before any check ends, the first LoginWorker::kMaxAtOnce are checked, and those
// beyond (and a second one from an address whose login is being checked) are told to try
// again at once.
TEST_F(WebInterfaceTest, PasswordsAreCheckedOffTheTickAFewAtOnce) {
    const std::string right =
        request("POST", "/api/login", "", Json{{"password", kPassword}}.dump());
    const char* from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.2"};
    struct Open {
        int fd = -1;
        std::string received;
        bool closed = false;
    };
    std::vector<Open> open;
    for (const char* address : from) {
        Open o;
        o.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        ASSERT_EQ(::bind(o.fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(webPort));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        ASSERT_EQ(::connect(o.fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
        ASSERT_EQ(::send(o.fd, right.data(), right.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(right.size()));
        open.push_back(o);
    }
    int ticksBeforeFirstSession = 0;
    bool sessionSeen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto allClosed = [&open] {
        return std::all_of(open.begin(), open.end(), [](const Open& o) { return o.closed; });
    };
    while (!allClosed() && std::chrono::steady_clock::now() < deadline) {
        interface->run();
        app->tick();
        if (!sessionSeen) ++ticksBeforeFirstSession;
        for (Open& o : open) {
            pollfd wanted{o.fd, POLLIN, 0};
            if (o.closed || ::poll(&wanted, 1, 1) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::recv(o.fd, buffer, sizeof buffer, 0);
            if (n > 0) o.received.append(buffer, static_cast<size_t>(n));
            if (n <= 0) o.closed = true;
            if (o.received.rfind("HTTP/1.1 200", 0) == 0) sessionSeen = true;
        }
    }
    int sessions = 0, busy = 0;
    for (Open& o : open) {
        ::close(o.fd);
        SCOPED_TRACE(o.received.substr(0, 40));
        if (o.received.rfind("HTTP/1.1 200", 0) == 0) ++sessions;
        if (o.received.rfind("HTTP/1.1 429", 0) == 0) {
            ++busy;
            EXPECT_NE(o.received.find("Retry-After: 1\r\n"), std::string::npos);
        }
    }
    EXPECT_EQ(sessions, web::LoginWorker::kMaxAtOnce);
    EXPECT_EQ(busy, static_cast<int>(std::size(from)) - web::LoginWorker::kMaxAtOnce);
    // The servent ticked while the checks ran.
    EXPECT_GT(ticksBeforeFirstSession, 1);
    // The addresses told to wait log in once the checks are over.
    EXPECT_EQ(exchange(right, "127.0.0.4").status, 200);
}

// After each wrong password the address waits twice as long, up to a minute, even with the
// right password; the wait runs on the servent's clock (here moved by hand, across the wrap of
// its 32 bits), and another address never waits for it.
TEST_F(WebInterfaceTest, WrongPasswordsMakeTheirAddressWaitLongerEachTime) {
    const std::string right =
        request("POST", "/api/login", "", Json{{"password", kPassword}}.dump());
    const std::string wrong = request("POST", "/api/login", "", R"({"password":"wrong"})");
    // The wait doubles from 1 to 32 seconds. The next step would be 64 and is held at 60, and the
    // second 60 shows that it stays there.
    const uint32_t waits[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (size_t failure = 0; failure < std::size(waits); ++failure) {
        const uint32_t seconds = waits[failure];
        SCOPED_TRACE("failure " + std::to_string(failure + 1) + ", wait " +
                     std::to_string(seconds) + " s");
        ASSERT_EQ(exchange(wrong).status, 401);
        Reply soon = exchange(right);
        // The right password is refused as well while the wait runs, so the answer does not reveal
        // that it was right.
        EXPECT_EQ(soon.status, 429);
        EXPECT_TRUE(soon.has("Retry-After: " + std::to_string(seconds) + "\r\n")) << soon.head;
        EXPECT_FALSE(soon.has("Set-Cookie"));
        // Stops one millisecond short of the end, for example 1999 ms into a wait of 2 s. The
        // clock starts 4096 ms below its wrap, so the third wait, from 3000 to 7000 ms after the
        // start, is the one that crosses it.
        clock.advanceMs(seconds * 1000 - 1);
        // The last millisecond is rounded up to a whole second and not shown as 0. This attempt
        // must neither count as a failure nor restart the wait: one millisecond later the next
        // wrong password gets 401 again, followed by the next wait in the list.
        Reply last = exchange(wrong);
        EXPECT_EQ(last.status, 429) << "a wrong password in the wait's last millisecond";
        EXPECT_TRUE(last.has("Retry-After: 1\r\n")) << last.head;
        clock.advanceMs(1);
    }
    // Another address is not held up meanwhile.
    std::string cookie, csrf;
    EXPECT_TRUE(login(cookie, csrf, "127.0.0.2"));
    // Once the wait is over the right password logs in, and the count starts again.
    EXPECT_TRUE(login(cookie, csrf));
    // Had the successful login not cleared the count, this failure would bring a wait of 60
    // seconds instead of 1.
    ASSERT_EQ(exchange(wrong).status, 401);
    EXPECT_TRUE(exchange(right).has("Retry-After: 1\r\n"));
    clock.advanceMs(1000);
    EXPECT_TRUE(login(cookie, csrf));
}

TEST_F(WebInterfaceTest, TheApiNeedsTheSessionAndChangesNeedItsCsrfToken) {
    std::string cookie, csrf;
    ASSERT_TRUE(login(cookie, csrf));
    const std::string token = "X-CSRF-Token: " + csrf + "\r\n";
    const std::string search = R"({"text":"tune"})";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"status without a session", request("GET", "/api/status"), 401},
        {"status with a forged cookie",
         request("GET", "/api/status", "Cookie: tessorin_session=00\r\n"), 401},
        {"status", request("GET", "/api/status", cookie), 200},
        {"results", request("GET", "/api/results", cookie), 200},
        {"transfers", request("GET", "/api/transfers", cookie), 200},
        {"settings", request("GET", "/api/settings", cookie), 200},
        {"dialogs", request("GET", "/api/ui", cookie), 200},
        {"search without a session", request("POST", "/api/search", token, search), 401},
        {"search without the CSRF token", request("POST", "/api/search", cookie, search), 403},
        {"search with a wrong CSRF token",
         request("POST", "/api/search", cookie + "X-CSRF-Token: " + std::string(64, 'a') + "\r\n",
                 search),
         403},
        {"search from another origin",
         request("POST", "/api/search", cookie + token + "Origin: http://elsewhere.example\r\n",
                 search),
         403},
        {"action without the CSRF token",
         request("POST", "/api/action", cookie, R"({"dialog":101,"action":"click","id":1015})"),
         403},
        {"search by GET", request("GET", "/api/search", cookie), 404},
        {"status by POST", request("POST", "/api/status", cookie + token), 404},
        {"status by PUT", request("PUT", "/api/status", cookie), 405},
        {"an unknown call", request("GET", "/api/nothing", cookie), 404},
        {"an unknown call without a session", request("GET", "/api/nothing"), 401},
        {"login by GET", request("GET", "/api/login"), 405},
        {"login from another origin",
         request("POST", "/api/login", "Origin: http://elsewhere.example\r\n",
                 R"({"password":"x"})"),
         403},
        {"the session by HEAD", request("HEAD", "/api/session"), 200},
        {"a POST body that is not JSON", request("POST", "/api/search", cookie + token, "{"), 400},
        {"malformed action", request("POST", "/api/action", cookie + token, R"({"dialog":"x"})"),
         400},
        {"search", request("POST", "/api/search", cookie + token, search), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exchange(c.request).status, c.status);
    }
    // The search went through the search view's own calls.
    EXPECT_EQ(app->mainWindow()->searchView().dialog().text(ids::kSearchQuery), "tune");
    EXPECT_EQ(app->fields().searchStatus.text(), "Searching...");

    // After logging out the cookie is worth nothing.
    EXPECT_EQ(exchange(request("POST", "/api/logout", cookie + token)).status, 200);
    EXPECT_EQ(exchange(request("GET", "/api/status", cookie)).status, 401);
}

// The access token in the profile directory (the user's alone) stands for a session: no
// login and no CSRF token, but never from a foreign origin, and a wrong one is refused even
// beside a good cookie.
TEST_F(WebInterfaceTest, TheAccessTokenActsAsASessionWithoutCsrf) {
    const std::string path = box.root() + "/" + web::WebInterface::kTokenFile;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string token = box.readFile(web::WebInterface::kTokenFile);
    ASSERT_EQ(token.size(), 65u);
    token.pop_back();
    std::string cookie, csrf;
    ASSERT_TRUE(login(cookie, csrf));
    const std::string bearer = "Authorization: Bearer " + token + "\r\n";
    const std::string search = R"({"text":"tune"})";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"status", request("GET", "/api/status", bearer), 200},
        {"a search without a CSRF token", request("POST", "/api/search", bearer, search), 200},
        {"a search from another origin",
         request("POST", "/api/search", bearer + "Origin: http://elsewhere.example\r\n", search),
         403},
        {"a wrong token",
         request("GET", "/api/status", "Authorization: Bearer " + std::string(64, '0') + "\r\n"),
         401},
        {"a wrong token beside a good cookie",
         request("GET", "/api/status", cookie + "Authorization: Bearer x\r\n"), 401},
        {"another scheme", request("GET", "/api/status", "Authorization: Basic " + token + "\r\n"),
         401},
        {"settings typed in", request("POST", "/api/settings", bearer, R"({"myTtl":"5"})"), 200},
        {"a download directory that is not one",
         request("POST", "/api/settings", bearer, R"({"downloadDirectory":"relative"})"), 409},
        {"an unknown setting", request("POST", "/api/settings", bearer, R"({"nonesuch":1})"), 409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exchange(c.request).status, c.status);
    }
    EXPECT_EQ(app->fields().searchStatus.text(), "Searching...");
    EXPECT_EQ(app->settings().inEffect(setting::MyTtl), 5);
    // The download directory typed in is used from then on.
    const std::string typed = box.path("typed");
    box.makeDir("typed");
    EXPECT_EQ(exchange(request("POST", "/api/settings", bearer,
                               Json{{"downloadDirectory", typed}}.dump()))
                  .status,
              200);
    EXPECT_EQ(app->settings().get(setting::DownloadPath), typed);
}

// The delta feed over HTTP: the whole table first, then only what changed after the
// generation given.
TEST_F(WebInterfaceTest, RowsComeAsAWholeTableThenAsDeltas) {
    std::string cookie, csrf;
    ASSERT_TRUE(login(cookie, csrf));
    EXPECT_EQ(exchange(request("GET", "/api/rows?table=nonesuch", cookie)).status, 404);
    EXPECT_EQ(exchange(request("GET", "/api/rows?table=results")).status, 401);
    Reply first = exchange(request("GET", "/api/rows?table=connections&since=0", cookie));
    ASSERT_EQ(first.status, 200);
    Json whole = Json::parse(first.body);
    EXPECT_TRUE(whole["reset"].get<bool>());
    const uint64_t generation = whole["generation"].get<uint64_t>();
    const int rows = static_cast<int>(whole["rows"].size());
    Reply same = exchange(
        request("GET", "/api/rows?table=connections&since=" + std::to_string(generation), cookie));
    Json nothing = Json::parse(same.body);
    EXPECT_FALSE(nothing["reset"].get<bool>());
    EXPECT_TRUE(nothing["ops"].empty());
    // A row the list's record puts on top comes alone.
    Peer peer;
    peer.host = "127.0.0.9";
    app->connections().list().insertTop(peer);
    Json delta = Json::parse(
        exchange(request("GET", "/api/rows?table=connections&since=" + std::to_string(generation),
                         cookie))
            .body);
    EXPECT_FALSE(delta["reset"].get<bool>());
    ASSERT_EQ(delta["rows"].size(), 1u);
    EXPECT_EQ(delta["ops"], Json::parse(R"([["insert",0]])"));
    EXPECT_EQ(delta["rows"][0][0], 0);
    EXPECT_EQ(delta["rows"][0][1]["cells"][0], "127.0.0.9");
    EXPECT_EQ(rows, 0);

    // The page's poll carries the lists without their rows: each names its feed and the
    // generation the feed has reached, so the page knows when and where to ask.
    Json dialogs = Json::parse(exchange(request("GET", "/api/ui?rows=0", cookie)).body)["dialogs"];
    std::map<std::string, Json> feeds;
    for (const Json& dialog : dialogs) {
        for (const Json& control : dialog["controls"]) {
            if (!control.contains("table")) continue;
            EXPECT_FALSE(control["table"].contains("rows"));
            feeds[control["table"].value("feed", "")] = control["table"];
        }
    }
    for (const char* name : {"results", "downloads", "queue", "uploads", "connections"})
        EXPECT_EQ(feeds.count(name), 1u) << name;
    ASSERT_EQ(feeds.count("connections"), 1u);
    EXPECT_EQ(feeds["connections"]["rowCount"], 1);
    EXPECT_EQ(feeds["connections"]["feedGeneration"], delta["generation"]);
}

TEST_F(WebInterfaceTest, OnlyTheBoundHostAndThePagesOwnFilesAreServed) {
    // Lies in the interface's profile directory beside the settings and the password hash, so a
    // path that led out of the page's own files would bring this text into a reply.
    box.writeFile("secret.txt", "not for the web");
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // Writes the request by hand because request() puts in the correct Host itself. An empty
    // hostLine gives a request with no Host at all.
    auto withHost = [](const std::string& path, const std::string& hostLine) {
        return "GET " + path + " HTTP/1.1\r\n" + hostLine + "Connection: close\r\n\r\n";
    };
    const std::string port = std::to_string(webPort);
    const Case cases[] = {
        {"the page", request("GET", "/"), 200},
        {"its script", request("GET", "/app.js"), 200},
        {"its style", request("GET", "/style.css"), 200},
        {"localhost names loopback too", withHost("/", "Host: localhost:" + port + "\r\n"), 200},
        {"another name", withHost("/", "Host: rebound.example:" + port + "\r\n"), 421},
        {"another port", withHost("/", "Host: 127.0.0.1:1\r\n"), 421},
        {"no port", withHost("/", "Host: 127.0.0.1\r\n"), 421},
        {"no Host", withHost("/", ""), 400},
        {"the settings file", request("GET", "/tessorin.ini"), 404},
        {"the password hash", request("GET", "/webpassword"), 404},
        {"a parent path", request("GET", "/../secret.txt"), 404},
        {"an escaped parent path", request("GET", "/%2e%2e/secret.txt"), 404},
        {"an absolute path", request("GET", "/etc/passwd"), 404},
        {"a page by POST", request("POST", "/"), 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply reply = exchange(c.request);
        // A request without Host is refused by the HTTP server itself or by the check.
        if (c.status == 400) {
            EXPECT_TRUE(reply.status == 400 || reply.status == 421) << reply.status;
        } else {
            EXPECT_EQ(reply.status, c.status);
        }
        // Checked for each case, so that an error page cannot carry the file's text either.
        EXPECT_EQ(reply.body.find("not for the web"), std::string::npos);
        if (c.status == 200) {
            // With default-src 'self' and nothing that loosens it, a browser runs no inline
            // script. The page therefore has to load its script from a path of its own, which the
            // check after the loop looks for.
            EXPECT_TRUE(reply.has("Content-Security-Policy: default-src 'self'"));
        }
    }
    EXPECT_NE(exchange(request("GET", "/")).body.find("<script src=\"/app.js\""),
              std::string::npos);
}

TEST_F(WebInterfaceTest, RequestsOverTheLimitsAreRefused) {
    std::string cookie, csrf;
    ASSERT_TRUE(login(cookie, csrf));
    const std::string token = "X-CSRF-Token: " + csrf + "\r\n";
    // The text alone fills the limit, and the JSON around it adds 11 bytes, so the body is over
    // kMaxBody by a small margin.
    const std::string bigBody =
        R"({"text":")" + std::string(web::WebInterface::kMaxBody, 'x') + "\"}";
    Reply body = exchange(request("POST", "/api/search", cookie + token, bigBody));
    EXPECT_EQ(body.status, 413);
    // The filler is as long as the memory set aside for a whole connection, so request line and
    // headers cannot fit together. No cookie is sent: a 401 would mean that the request had been
    // read in full.
    Reply header = exchange(
        request("GET", "/api/status",
                "X-Filler: " + std::string(web::WebInterface::kConnectionMemory, 'y') + "\r\n"));
    // The codes stand for content, header fields and request target that are too large. Which one
    // comes depends on where the HTTP server runs out of room, so all three are accepted.
    EXPECT_TRUE(header.status == 413 || header.status == 431 || header.status == 414)
        << header.status;
    // The servent goes on answering.
    EXPECT_EQ(exchange(request("GET", "/api/status", cookie)).status, 200);
}

TEST_F(WebInterfaceTest, LongPollWaitsForAChangeOfTheDialogs) {
    std::string cookie, csrf;
    ASSERT_TRUE(login(cookie, csrf));
    Reply first = exchange(request("GET", "/api/ui", cookie));
    ASSERT_EQ(first.status, 200);
    // The poll below names this generation, which says that the client already knows the dialogs
    // up to this point.
    const uint64_t generation = Json::parse(first.body)["generation"].get<uint64_t>();
    // A change while the poll waits: the reply comes with the next generation.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(webPort));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // The kernel completes the connection from the listening socket's backlog, so this blocking
    // call returns although the interface is not being run.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string poll = request("GET", "/api/ui?since=" + std::to_string(generation), cookie);
    ASSERT_EQ(::send(fd, poll.data(), poll.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(poll.size()));
    // Fifty rounds give the interface time to read the request, and would give a premature answer
    // time to come out.
    for (int i = 0; i < 50; ++i) {
        interface->run();
        interface->afterTick();
    }
    char buffer[4096];
    // With MSG_DONTWAIT a result of -1 means that nothing has arrived. A result of 0 would mean
    // that the server had closed the connection instead of holding the poll.
    EXPECT_EQ(::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT), -1) << "answered without a change";
    app->mainWindow()->switchToView(MainWindow::kSearchView);
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The answer may arrive in several pieces, so the bytes are collected and searched as a whole.
    while (received.find("\"generation\":") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        interface->run();
        interface->afterTick();
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) received.append(buffer, static_cast<size_t>(n));
        ::usleep(1000);
    }
    ::close(fd);
    // One switch of the view counts as one step, so the held poll reports the generation directly
    // after the one it named.
    EXPECT_NE(received.find("\"generation\":" + std::to_string(generation + 1)), std::string::npos);
}

// The long poll is driven by the core's reports: a change the core makes between requests
// (a result row, a host learnt) answers the held poll at once with the next generation and
// only the dialogs that changed; ticks that change nothing keep it held.
TEST_F(WebInterfaceTest, LongPollAnswersTheCoresReportsWithTheDialogsThatChanged) {
    std::string cookie, csrf;
    ASSERT_TRUE(login(cookie, csrf));
    // Lists the resource numbers of the dialogs in an answer, sorted so that their order in the
    // JSON does not matter to the comparisons.
    auto resources = [](const Json& answer) {
        std::vector<int> found;
        for (const Json& dialog : answer["dialogs"]) found.push_back(dialog["resource"].get<int>());
        std::sort(found.begin(), found.end());
        return found;
    };
    Reply all = exchange(request("GET", "/api/ui", cookie));
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(resources(Json::parse(all.body)),
              (std::vector<int>{101, 102, 103, 104, 105, 106, 107}));
    uint64_t generation = Json::parse(all.body)["generation"].get<uint64_t>();
    // A generation this run never gave is none: every dialog.
    Reply unknown = exchange(request("GET", "/api/ui?since=99999", cookie));
    EXPECT_EQ(resources(Json::parse(unknown.body)).size(), 7u);

    // Sends a poll from `generation` and runs the servent (ticking it when `tick`) after
    // `change`, until the answer has come or `waitMs` have passed.
    auto poll = [&](const std::function<void()>& change, bool tick, int waitMs) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(webPort));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        std::string received;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::string text =
                request("GET", "/api/ui?since=" + std::to_string(generation), cookie);
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            // The request has to be read before the change is made. Otherwise the poll would
            // arrive already behind and be answered straight away, without having been held.
            for (int i = 0; i < 20; ++i) interface->run();  // the poll is held now
            change();
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
            while (std::chrono::steady_clock::now() < deadline) {
                // With tick off, the servent's own tick is left out, so an answer shows that the
                // core's report alone was enough to release the poll.
                if (tick) app->tick();
                interface->run();
                interface->afterTick();
                char buffer[65536];
                ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) received.append(buffer, static_cast<size_t>(n));
                // The request asks for the connection to be closed, so a result of 0 marks the end
                // of the answer.
                if (n == 0) break;
                ::usleep(1000);
            }
        }
        ::close(fd);
        size_t body = received.find("\r\n\r\n");
        return body == std::string::npos ? Json() : Json::parse(received.substr(body + 4));
    };

    // Once the scan has ended, an idle servent's ticks report nothing.
    for (int i = 0; i < 500 && app->database() && app->database()->scanning(); ++i) app->tick();
    // Read again after the scan's ticks, which may have raised the generation. A poll from an
    // older value would be answered at once and spoil the check for silence.
    generation =
        Json::parse(exchange(request("GET", "/api/ui", cookie)).body)["generation"].get<uint64_t>();
    EXPECT_TRUE(poll([] {}, true, 300).is_null()) << "answered while nothing changed";

    // One added row has to give one new generation and an answer that holds the search view alone.
    Json results = poll([&] { test::addSearchResult(*app, "song.mp3"); }, false, 3000);
    ASSERT_FALSE(results.is_null());
    EXPECT_EQ(results["generation"].get<uint64_t>(), generation + 1);
    EXPECT_EQ(resources(results), (std::vector<int>{kSearchViewDialog}));
    EXPECT_EQ(results["dialogs"][0].dump().find("song.mp3") != std::string::npos, true);
    // Moves the starting point past the result row. Left at the old value, the next poll would
    // bring back the search view together with the network view.
    generation = results["generation"].get<uint64_t>();

    Json hosts = poll([&] { app->hostCatcher().append("127.0.0.9:7000"); }, false, 3000);
    ASSERT_FALSE(hosts.is_null());
    EXPECT_EQ(hosts["generation"].get<uint64_t>(), generation + 1);
    EXPECT_EQ(resources(hosts), (std::vector<int>{kNetworkViewDialog}));
    // The search view is not sent again.
    Reply since = exchange(request("GET", "/api/ui?since=" + std::to_string(generation), cookie));
    EXPECT_EQ(resources(Json::parse(since.body)), (std::vector<int>{kNetworkViewDialog}));
}

// The lists' rows carry their records' numbers beside their texts, and the columns their part
// of the list's width, so the page reads neither a cell's text nor a width in pixels.
TEST_F(WebInterfaceTest, ListRowsCarryTypedProgressPathsAndRelativeWidths) {
    std::string cookie, csrf;
    ASSERT_TRUE(login(cookie, csrf));
    DownloadList& downloads = app->transfers().downloadList();
    test::addDownloadRow(*app, "full.mp3", kRowEnded, DownloadStatus::CannotWrite);
    downloads.setWriteError(0, ENOSPC);
    test::addDownloadRow(*app, "done.mp3", kRowEnded, DownloadStatus::Complete);
    test::addDownloadRow(*app, "running.mp3", 0x4000, DownloadStatus::Connecting);
    downloads.setLocalPath(0, box.downloadDir() + "/running.mp3");
    downloads.setProgress(0, measureProgress(250, 1000, 500, 1000));

    Reply reply = exchange(request("GET", "/api/transfers", cookie));
    ASSERT_EQ(reply.status, 200);
    const Json table = Json::parse(reply.body)["downloads"];
    ASSERT_EQ(table["rows"].size(), 3u);
    const Json& running = table["rows"][0];
    EXPECT_EQ(running["cells"][2], "25% (0.5 kB/s)");
    EXPECT_EQ(running["values"]["path"], box.downloadDir() + "/running.mp3");
    EXPECT_EQ(running["values"]["progress"], (Json{{"column", 2},
                                                   {"percent", 25},
                                                   {"bytesPerSecond", 500},
                                                   {"doneBytes", 250},
                                                   {"totalBytes", 1000},
                                                   {"secondsLeft", 2}}));
    // An ended row has no progress; one never started names no file. Each names its source.
    const Json& ended = table["rows"][1]["values"];
    EXPECT_FALSE(ended.contains("progress"));
    EXPECT_FALSE(ended.contains("path"));
    EXPECT_FALSE(ended.contains("sources"));  // it knows no other
    EXPECT_EQ(ended["tips"]["0"],
              "From " + app->transfers().downloadList().at(1).location.host + ":" +
                  std::to_string(app->transfers().downloadList().at(1).location.port));
    // A file that could not be written says why, typed and as the Status cell's tooltip.
    const Json& full = table["rows"][2];
    EXPECT_EQ(full["cells"][2], "Can't Write");
    EXPECT_EQ(full["values"]["writeError"], std::strerror(ENOSPC));
    EXPECT_EQ(full["values"]["tips"]["2"], std::string("Can't Write: ") + std::strerror(ENOSPC));

    double shares = 0;
    for (const Json& column : table["columns"]) {
        ASSERT_TRUE(column["share"].is_number());
        shares += column["share"].get<double>();
    }
    EXPECT_NEAR(shares, 1.0, 0.25);                 // the columns fill about the list's width
    EXPECT_EQ(table["columns"][0]["toolTip"], "");  // "File" needs none
    EXPECT_DOUBLE_EQ(table["columns"][0]["share"].get<double>(),
                     app->tables().downloads().table().columnWidthSetting(0) / 100000.0);

    // The same in the dialogs the page draws.
    Json dialogs = Json::parse(exchange(request("GET", "/api/ui", cookie)).body)["dialogs"];
    bool found = false;
    for (const Json& dialog : dialogs) {
        for (const Json& control : dialog["controls"]) {
            if (!control.contains("table") || control["table"]["rows"].size() != 3u) continue;
            if (control["table"]["rows"][0]["cells"][0] != "running.mp3") continue;
            EXPECT_EQ(control["table"]["rows"][0]["values"], running["values"]);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tessorin

namespace tessorin {
namespace {

// How the interface starts with each address setting: where it listens, what it says.
TEST(WebInterfaceStart, SaysWhereItListensAndWhyNot) {
    const int busyPort = test::freeLoopbackPort();
    int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(busyPort));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    struct Case {
        const char* what;
        std::string settings;
        int result;
        bool listening;
        std::string said;  // in a warning line, or "" for none
    };
    const Case cases[] = {
        {"loopback", "webaddress=127.0.0.1\n", 0, true, ""},
        {"every address", "webaddress=0.0.0.0\n", 0, true, "reachable from other machines"},
        {"not an address", "webaddress=my host\n", EINVAL, false, "no IPv4 address and port"},
        {"busy port", "webport=" + std::to_string(busyPort) + "\n", EADDRINUSE, false,
         "Address already in use; running on without it"},
        {"switched off", "webenabled=0\n", 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        test::ui::ScopedEnv home("HOME", box.root());
        test::ServentBuilder builder(box);
        std::unique_ptr<Application> owned =
            builder.settings(c.settings, test::freeLoopbackPort())
                .defaultSetting("webport", std::to_string(test::freeLoopbackPort()))
                .start();
        ASSERT_EQ(builder.startResult(), 0);
        Application& app = *owned;
        std::vector<std::string> said, warned;
        web::WebOptions webOptions;
        webOptions.profileDirectory = box.root();
        webOptions.say = [&said](const std::string& text) { said.push_back(text); };
        webOptions.warn = [&warned](const std::string& text) { warned.push_back(text); };
        {
            web::WebInterface interface(app, webOptions);
            EXPECT_EQ(interface.start(), c.result);
            EXPECT_EQ(interface.running(), c.listening);
            std::string warnings;
            for (const std::string& line : warned) warnings += line + "\n";
            if (c.said.empty()) {
                EXPECT_TRUE(warned.empty()) << warnings;
            } else {
                EXPECT_NE(warnings.find(c.said), std::string::npos) << warnings;
            }
            // A first password is made and shown once whenever the interface runs.
            if (c.listening) {
                ASSERT_GE(said.size(), 1u);
                EXPECT_EQ(said[0].rfind("web password (shown only this once", 0), 0u);
                EXPECT_TRUE(box.exists("webpassword"));
                EXPECT_EQ(box.readFile("webpassword").rfind("$argon2id$", 0), 0u);
            }
        }
        app.closeMainWindow();
        app.tearDown();
    }
    ::close(blocker);
}

// A grouped result row reaches the page with its hosts typed (host, port, index, servent
// identifier, speed, best first) and listed in the Host and Sources cells' tooltips.
TEST_F(WebInterfaceTest, AGroupedRowCarriesItsSources) {
    std::string cookie, csrf;
    ASSERT_TRUE(login(cookie, csrf));
    test::addSearchResult(*app, "song.mp3", "4000", "56", "127.0.0.2:6346:1:");
    test::addSearchResult(*app, "Song.mp3", "4000", "300",
                          "127.0.0.3:7000:4:0123456789ABCDEF0123456789ABCDEF");
    Json results = Json::parse(exchange(request("GET", "/api/results", cookie)).body);
    ASSERT_EQ(results["rows"].size(), 1u);
    const Json& row = results["rows"][0];
    EXPECT_EQ(row["cells"][result_columns::kHost], "2 hosts");
    EXPECT_EQ(row["cells"][result_columns::kSources], "2");
    EXPECT_EQ(row["values"]["hosts"], 2);
    EXPECT_EQ(row["values"]["sources"], Json::parse(R"([
        {"host": "127.0.0.3", "port": 7000, "index": 4,
         "serventId": "0123456789ABCDEF0123456789ABCDEF", "speed": 300},
        {"host": "127.0.0.2", "port": 6346, "index": 1, "serventId": "", "speed": 56}])"));
    const std::string tip = "127.0.0.3:7000  300 kbps\n127.0.0.2:6346  56 kbps";
    EXPECT_EQ(row["values"]["tips"][std::to_string(result_columns::kHost)], tip);
    EXPECT_EQ(row["values"]["tips"][std::to_string(result_columns::kSources)], tip);
}

// A file asked for again through the API is not asked for twice, and the answer says why,
// as the view's status line does; a first request carries no notice.
TEST_F(WebInterfaceTest, ADownloadAskedForAgainAnswersWithTheViewsNotice) {
    std::string cookie, csrf;
    ASSERT_TRUE(login(cookie, csrf));
    const std::string token = "X-CSRF-Token: " + csrf + "\r\n";
    test::addSearchResult(*app, "song.mp3", "4000", "56", "127.0.0.2:6346:1:");
    const std::string body = Json{{"rows", {0}}}.dump();
    Json first = Json::parse(exchange(request("POST", "/api/download", cookie + token, body)).body);
    EXPECT_EQ(first["result"], 0);
    EXPECT_FALSE(first.contains("notice")) << first.dump();
    Json again = Json::parse(exchange(request("POST", "/api/download", cookie + token, body)).body);
    EXPECT_EQ(again["result"], 0);
    EXPECT_EQ(again["notice"], "Already in the queue: song.mp3") << again.dump();
    EXPECT_EQ(app->transfers().queue().size(), 1u);
}

// The search view's filters reach the page as drop-down lists with their entries and choice,
// and a choice the page sends filters the results it reads, as the desktop's would.
TEST_F(WebInterfaceTest, TheFiltersAreDropDownsWhoseChoiceFiltersTheResults) {
    std::string cookie, csrf;
    ASSERT_TRUE(login(cookie, csrf));
    const std::string token = "X-CSRF-Token: " + csrf + "\r\n";
    test::addSearchResult(*app, "song.mp3", "4000000");
    test::addSearchResult(*app, "film.mkv", "700000000");
    auto control = [&](int id) {
        Json dialogs = Json::parse(exchange(request("GET", "/api/ui?rows=0", cookie)).body);
        for (const Json& dialog : dialogs["dialogs"]) {
            if (dialog["resource"] != kSearchViewDialog) continue;
            for (const Json& c : dialog["controls"]) {
                if (c["id"] == id) return c;
            }
        }
        return Json();
    };
    Json type = control(ids::kSearchType);
    EXPECT_EQ(type["kind"], "combo");
    EXPECT_EQ(type["items"], Json::parse(R"(["Any","Audio","Video","Archive","Other"])"));
    EXPECT_EQ(type["selected"], 0);
    EXPECT_EQ(control(ids::kSearchMaxUnit)["items"], Json::parse(R"(["kB","MB","GB"])"));

    auto act = [&](const Json& action) {
        return Json::parse(
            exchange(request("POST", "/api/action", cookie + token, action.dump())).body);
    };
    EXPECT_EQ(act({{"dialog", kSearchViewDialog},
                   {"action", "select"},
                   {"id", ids::kSearchType},
                   {"index", 2}})["result"],
              0);
    EXPECT_EQ(act({{"dialog", kSearchViewDialog},
                   {"action", "select"},
                   {"id", ids::kSearchType},
                   {"index", -1}})["result"],
              1);
    EXPECT_EQ(control(ids::kSearchType)["selected"], 2);
    EXPECT_EQ(control(ids::kSearchShown)["text"], "1 of 2 shown");
    Json results = Json::parse(exchange(request("GET", "/api/results", cookie)).body);
    ASSERT_EQ(results["rows"].size(), 1u);
    EXPECT_EQ(results["rows"][0]["cells"][0], "film.mkv");
}

}  // namespace
}  // namespace tessorin
