#pragma once
#include <cstdint>
#include <string>

#include "transfer/DownloadList.h"

namespace tessorin {

class Connection;

// What happens in a servent that someone outside the views may want to hear of: the headless
// front end turns these into status lines. Every call is made on the user-interface thread,
// synchronously, after the event; the default does nothing. An `error` is an errno value, 0
// for success.
class ServentEvents {
  public:
    virtual ~ServentEvents() = default;

    // The listener was (re)opened on `port`, or failed with `error`; port 0: disabled.
    virtual void listening(uint16_t port, int error) {
        (void)port;
        (void)error;
    }
    // A scan of the shared directories ended.
    virtual void scanFinished(int32_t files, int64_t kilobytes) {
        (void)files;
        (void)kilobytes;
    }
    // A peer link began or ended; `link` identifies it between the two calls only.
    virtual void linkUp(const Connection* link, const std::string& host, bool incoming) {
        (void)link;
        (void)host;
        (void)incoming;
    }
    virtual void linkDown(const Connection* link, const std::string& host) {
        (void)link;
        (void)host;
    }
    // A search went out to `links` peer links.
    virtual void searchSent(const std::string& text, int32_t ttl, size_t links) {
        (void)text;
        (void)ttl;
        (void)links;
    }
    // A queued download began connecting.
    virtual void downloadStarted(const std::string& name, const std::string& size,
                                 const std::string& host) {
        (void)name;
        (void)size;
        (void)host;
    }
    // A download's attempt ended with `status`, one of the final ones (Complete, Error,
    // NotFound, ...). `waitingForPush`: the source was never reached and a Push went out, so
    // the download waits to be called back (status Requesting) rather than ending. `bytes`
    // received in this attempt over `milliseconds`; `size` the file's size in bytes when
    // known, else 0. `writeError`: with status CannotWrite, the errno of the call that failed
    // (ENOSPC for a full disk), else 0.
    virtual void downloadEnded(const std::string& name, const std::string& host,
                               DownloadStatus status, bool waitingForPush, int64_t size,
                               int64_t bytes, uint32_t milliseconds, int writeError) {
        (void)writeError;
        (void)name;
        (void)host;
        (void)status;
        (void)waitingForPush;
        (void)size;
        (void)bytes;
        (void)milliseconds;
    }
    // An upload of a file began or ended; `bytes` sent of the file.
    virtual void uploadStarted(const std::string& name, const std::string& host) {
        (void)name;
        (void)host;
    }
    virtual void uploadEnded(const std::string& name, const std::string& host, bool complete,
                             int64_t bytes) {
        (void)name;
        (void)host;
        (void)complete;
        (void)bytes;
    }
    // Local discovery changed: `status` is its status text ("local discovery: on, 2 found").
    virtual void localDiscovery(const std::string& status) { (void)status; }
    // Port mapping changed: `status` is its status text ("port mapping: TCP 6346 mapped on the
    // gateway, external address A.B.C.D").
    virtual void portMapping(const std::string& status) { (void)status; }
    // The settings file or the net file was written, or failed with `error`.
    virtual void settingsWritten(const std::string& path, int error) {
        (void)path;
        (void)error;
    }
    virtual void netFileWritten(const std::string& path, int error) {
        (void)path;
        (void)error;
    }
};

}  // namespace tessorin
