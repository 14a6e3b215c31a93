#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tessorin {

class Application;
class Connection;
class SharedFileDatabase;

// One HTTP request served from the shared files. User-interface thread only.
class UploadTransfer {
public:
    UploadTransfer(Application& app, std::unique_ptr<Connection> connection, const std::string& requestLine,
                   const SharedFileDatabase& database);
    ~UploadTransfer();  // closes the file and the connection
    UploadTransfer(const UploadTransfer&) = delete;
    UploadTransfer& operator=(const UploadTransfer&) = delete;

    int32_t poll(int32_t limit);
    const std::string& name() const { return name_; }
    Connection* connection() const { return connection_.get(); }

private:
    Application& app_;
    std::unique_ptr<Connection> connection_;
    std::string name_;
};

}  // namespace tessorin
