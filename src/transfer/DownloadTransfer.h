#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tessorin {

class Application;
class Connection;

// One HTTP download into a local file, resuming a partial one. User-interface thread only.
class DownloadTransfer {
public:
    DownloadTransfer(Application& app, std::unique_ptr<Connection> connection, const std::string& requestPath,
                     const std::string& downloadDirectory, bool resume);
    ~DownloadTransfer();  // closes the file and the connection
    DownloadTransfer(const DownloadTransfer&) = delete;
    DownloadTransfer& operator=(const DownloadTransfer&) = delete;

    int32_t poll(int32_t limit);
    Connection* connection() const { return connection_.get(); }

private:
    Application& app_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tessorin
