#pragma once
// Shared pieces of the fuzz targets: a connection over a socket pair whose other end the
// target writes the input into, and a private temporary directory that HOME points at, so that
// nothing a target does reaches the files of whoever runs it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/Connection.h"

namespace tessorin::fuzz {

// The directory a target works in, made once per process; HOME and the XDG directories point
// into it.
const std::string& workDirectory();

// Removes everything inside `directory` (not the directory itself).
void emptyDirectory(const std::string& directory);

void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);

// A Connection adopted on one end of a socket pair; `peer` is the other end, the remote side.
struct SocketPair {
    std::unique_ptr<Connection> connection;
    int peer = -1;
    SocketPair();
    ~SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    // Writes `bytes` to the remote side (as much as the pair takes) and, when `close`, ends
    // the remote side's sending, as a peer that closes after its message.
    void send(const std::string& bytes, bool close);
    // Reads and drops what the connection sent; false once the connection has closed its end.
    bool drain();
};

}  // namespace tessorin::fuzz
