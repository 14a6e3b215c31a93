#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "transfer/DownloadList.h"
#include "transfer/UploadList.h"

namespace tessorin {
class Application;
class Connection;
}  // namespace tessorin

namespace tessorin::test {

// Polls `step` (which should do one round of work) until `condition` holds or `timeoutMs` has
// passed, pausing about a millisecond between rounds. Whether the condition held.
bool pollUntil(const std::function<bool()>& condition, const std::function<void()>& step,
               int timeoutMs = 3000);

// A one-connection HTTP peer on 127.0.0.1 written for the tests: it accepts one connection,
// collects what arrives, and sends the bytes a test scripts, then closes when told to.
// Non-blocking; driven by pump() from the test's loop.
class ScriptedHttpServer {
  public:
    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    uint16_t port() const { return port_; }
    // Accepts, receives what is there, sends what is queued, closes once all is sent when
    // closeWhenSent() was called.
    void pump();
    bool connected() const { return client_ >= 0 || closed_; }
    // Whether the request's empty line has arrived.
    bool requestComplete() const { return received_.find("\r\n\r\n") != std::string::npos; }
    const std::string& received() const { return received_; }
    void send(const std::string& bytes) { pending_ += bytes; }
    void closeWhenSent() { closeWhenSent_ = true; }
    bool closed() const { return closed_; }
    bool allSent() const { return pending_.empty(); }

  private:
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
    std::string received_;
    std::string pending_;
    bool closeWhenSent_ = false;
    bool closed_ = false;
};

// A raw client socket connected to a local port, reading everything that arrives.
class LoopbackClient {
  public:
    explicit LoopbackClient(uint16_t port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // Writes the bytes now (loopback takes small amounts at once); false on failure.
    bool write(const std::string& bytes);
    // Reads what is waiting, at most `maxBytes` (negative: all); notes the remote close.
    void pump(int64_t maxBytes = -1);
    void closeNow();
    bool remoteClosed() const { return remoteClosed_; }
    const std::string& received() const { return received_; }
    int64_t receivedTotal() const { return total_; }
    // Keep only a count of the bytes read (for large transfers).
    void discardData(bool discard) { discard_ = discard; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::string received_;
    int64_t total_ = 0;
    bool remoteClosed_ = false;
    bool discard_ = false;
};

// A connection as the listener hands it over: a socket accepted on 127.0.0.1 and adopted by a
// Connection, with the client socket that dialled it.
struct AcceptedPair {
    std::unique_ptr<Connection> connection;
    std::unique_ptr<LoopbackClient> client;
};
AcceptedPair makeAcceptedPair();

// An outgoing Connection to 127.0.0.1:`port`, opened but not yet polled.
std::unique_ptr<Connection> dialLoopback(uint16_t port);

// A port on 127.0.0.1 where nothing listens, so a connect is refused: the test process binds
// it without listening and holds it until it ends, so each call gives another port and nothing
// else can listen there meanwhile.
uint16_t refusedLoopbackPort();

// Records the file at `path` as one the servent `app` created for a download, as if an earlier
// run of it had written the partial file there. False when it cannot be recorded.
bool recordAsCreated(Application& app, const std::string& path);

// Puts a row at the top of `app`'s downloads list, as the download service does: `file` with
// the tag (a running transfer, kRowEnded or kRowWaitingForPush), the status and the location.
int addDownloadRow(Application& app, const std::string& file, RowTag tag,
                   DownloadStatus status = DownloadStatus::Connecting,
                   const std::string& location = {}, const std::string& size = {});

// Puts a row at the top of `app`'s uploads list, as the dispatcher does for a request.
int addUploadRow(Application& app, const std::string& file, RowTag tag,
                 const std::string& host = {});

// Adds a result to `app`'s search results, as the local handler does; returns the row its
// table placed it in.
int addSearchResult(Application& app, const std::string& file, const std::string& size = {},
                    const std::string& speed = {}, const std::string& location = {});

// Bytes 0..size-1 of a recognisable pattern, so that an offset error shows as a mismatch.
std::string patternBytes(int64_t size, int64_t offset = 0);

}  // namespace tessorin::test
