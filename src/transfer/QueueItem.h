#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "transfer/DownloadSource.h"

namespace tessorin {

// A download waiting to be started: the rows of the download queue list.
struct QueueItem {
    // The longest texts an item keeps; longer ones are cut when an item is made (of).
    static constexpr size_t kNameLimit = 259;
    static constexpr size_t kSizeLimit = 63;
    static constexpr size_t kLocationLimit = 511;

    std::string fileName;  // at most kNameLimit characters
    std::string sizeText;  // at most kSizeLimit: bytes in decimal, or "?" when restored
    std::string location;  // at most kLocationLimit: address:port:index:servent id
    // Every source known to hold the file, best first; the item starts with `location`, which
    // is one of them. Empty for an item of one location (restored, asked for again by hand).
    DownloadSources sources{};

    // An item of these texts, each cut to what an item keeps.
    static QueueItem of(std::string_view fileName, std::string_view sizeText,
                        std::string_view location) {
        return QueueItem{std::string(fileName.substr(0, kNameLimit)),
                         std::string(sizeText.substr(0, kSizeLimit)),
                         std::string(location.substr(0, kLocationLimit))};
    }
};

}  // namespace tessorin
