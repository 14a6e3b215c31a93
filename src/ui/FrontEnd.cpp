#include "ui/FrontEnd.h"

namespace tessorin {

std::optional<std::string> HeadlessFrontEnd::chooseDirectory(const Dialog&, const std::string&) {
    return std::nullopt;
}

int HeadlessFrontEnd::openWithDefaultApplication(const std::string& path) {
    // Without a desktop there is no application to start; the request is kept for whoever
    // asks, and reported as handed over.
    openRequests_.push_back(path);
    return 0;
}

int HeadlessFrontEnd::listUsableWidth(int, int) {
    return kListUsableWidth;
}

bool HeadlessFrontEnd::hasNotificationArea() {
    return false;
}

}  // namespace tessorin
