#pragma once
#include <string>

namespace tessorin {

class DownloadMediator;
class LinkMediator;
class PushDials;
class UploadMediator;

// What classifying the waiting connections uses of the servent: the services each first line
// hands its connection to, and the record of the dials made to answer Pushes. The Servent
// implements it.
class DispatchMediator {
  public:
    // The waiting connections, the clock and the bounds; a handshake becomes a link there.
    virtual LinkMediator& links() = 0;
    // A "GET " or "HEAD " line becomes an upload.
    virtual UploadMediator& uploads() = 0;
    // A "GIV " line goes to the download waiting for that push.
    virtual DownloadMediator& downloads() = 0;
    virtual PushDials& pushDials() = 0;

  protected:
    ~DispatchMediator() = default;
};

// Tick step: classifies the pending connections (accepted ones and this servent's "GIV"
// connections) once two line ends have arrived, by their first line: the peer handshake
// becomes a PeerLink with an "Incoming" row, "GET " an UploadTransfer, "GIV " a
// DownloadTransfer on the download row waiting for that push; anything else, and a
// connection that ends, is closed. User-interface thread only.
void dispatchPending(DispatchMediator& servent);

// The parts of a "GIV " line after its first four characters: the key (file index, ":",
// servent identifier) up to the first "/" after the first ":", and the file name after that
// "/". False when the ":" or the "/" after it is missing.
bool parseGivLine(const std::string& afterGiv, std::string& key, std::string& fileName);

}  // namespace tessorin
