// Placeholder: the buffered connection is built in its own change.
#include "net/Connection.h"

#include <unistd.h>

namespace tessorin {
Connection::Connection() = default;
Connection::~Connection() = default;
void Connection::openOutgoing(const std::string&, uint16_t, HostResolver*) { state_ = Failed; }
void Connection::adoptAccepted(int socket, const sockaddr_in& peer) {
    socket_ = socket;
    remoteAddress_ = peer;
    state_ = Connected;
    established_ = true;
}
int32_t Connection::poll(int32_t) { return state_ == Failed ? 0 : 6; }
void Connection::close(bool) {}
void Connection::closeSocket() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}
int32_t Connection::queueBytes(const void*, int32_t) { return -1; }
int32_t Connection::queueUint32(uint32_t) { return -1; }
int32_t Connection::queueText(const std::string&) { return -1; }
int32_t Connection::readBytes(void*, int32_t) { return 0; }
uint32_t Connection::readUint32() { return 0; }
int32_t Connection::countLines() const { return 0; }
int32_t Connection::readLine(std::string& line, int32_t) {
    line.clear();
    return 1;
}
uint32_t Connection::localAddress() const { return 0; }
int Connection::byteAt(int32_t, bool) { return -1; }
bool formatDottedAddress(uint32_t, std::string& out) {
    out.clear();
    return false;
}
uint32_t parseDottedAddress(const std::string&) { return 0xFFFFFFFFu; }
}  // namespace tessorin
