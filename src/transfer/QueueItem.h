#pragma once
#include <string>

namespace tessorin {

// A download waiting to be started: the rows of the download queue list.
struct QueueItem {
    std::string fileName;  // at most 259 characters
    std::string sizeText;  // at most 63 characters: bytes in decimal, or "?" when restored
    std::string location;  // at most 511 characters: address:port:index:servent id
};

}  // namespace tessorin
