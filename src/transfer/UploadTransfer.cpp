// Placeholder: the upload transfer is built in its own change.
#include "transfer/UploadTransfer.h"

#include "net/Connection.h"

namespace tessorin {
UploadTransfer::UploadTransfer(Application& app, std::unique_ptr<Connection> connection, const std::string&,
                               const SharedFileDatabase&)
    : app_(app), connection_(std::move(connection)) {}
UploadTransfer::~UploadTransfer() {
    if (connection_) connection_->closeSocket();
}
int32_t UploadTransfer::poll(int32_t) { return 0; }
}  // namespace tessorin
