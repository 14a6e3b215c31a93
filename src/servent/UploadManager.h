#pragma once
#include <cstdint>

namespace tessorin {

class ServentEvents;
class Transfers;

// What the upload service uses of the servent, and nothing more. The Servent implements it.
class UploadMediator {
  public:
    // The running uploads and the uploads list.
    virtual Transfers& transfers() = 0;
    // Hears each upload that ended serving a file.
    virtual ServentEvents& events() const = 0;
    // The servent's clock, in milliseconds.
    virtual uint32_t uploadClockMs() const = 0;
    // How long a request has for its header lines, in milliseconds ("pendingtimeout").
    virtual uint32_t requestHeaderTimeoutMs() const = 0;
    // Whether an ended upload's row goes ("autoclearul").
    virtual bool clearsEndedUploads() = 0;
    // An upload has ended: the connection counts change.
    virtual void uploadEnded() = 0;

  protected:
    ~UploadMediator() = default;
};

// Tick step: polls every running upload once (no byte limit beyond the connection's buffers)
// and destroys those that ended, leaving their rows with tag 0 or, with "autoclearul" on,
// deleting them. User-interface thread only, inside the tick.
void serviceUploads(UploadMediator& servent);

}  // namespace tessorin
