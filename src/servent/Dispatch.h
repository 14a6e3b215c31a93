#pragma once
#include <string>

namespace tessorin {

class Servent;

// Tick step: classifies the pending connections (accepted ones and this servent's "GIV"
// connections) once two line ends have arrived, by their first line: the peer handshake
// becomes a PeerLink with an "Incoming" row, "GET " an UploadTransfer, "GIV " a
// DownloadTransfer on the download row waiting for that push; anything else, and a
// connection that ends, is closed. User-interface thread only.
void dispatchPending(Servent& servent);

// The parts of a "GIV " line after its first four characters: the key (file index, ":",
// servent identifier) up to the first "/" after the first ":", and the file name after that
// "/". False when the ":" or the "/" after it is missing.
bool parseGivLine(const std::string& afterGiv, std::string& key, std::string& fileName);

}  // namespace tessorin
