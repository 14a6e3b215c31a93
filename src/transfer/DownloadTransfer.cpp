// Placeholder: the download transfer is built in its own change.
#include "transfer/DownloadTransfer.h"

#include "net/Connection.h"

namespace tessorin {
DownloadTransfer::DownloadTransfer(Application& app, std::unique_ptr<Connection> connection, const std::string&,
                                   const std::string&, bool)
    : app_(app), connection_(std::move(connection)) {}
DownloadTransfer::~DownloadTransfer() {
    if (connection_) connection_->closeSocket();
}
int32_t DownloadTransfer::poll(int32_t) { return 0; }
}  // namespace tessorin
