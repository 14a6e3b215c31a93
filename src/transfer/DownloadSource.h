#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "peer/Location.h"

namespace tessorin {

// One servent that holds a download's file, as its query hit announced it.
struct DownloadSource {
    std::string locationText;  // "address:port:index:servent id" as it came
    Location location;         // locationText parsed
    uint32_t speed = 0;        // the holder's announced speed, kilobits per second

    static DownloadSource of(std::string locationText, uint32_t speed) {
        DownloadSource source;
        source.location = Location::parse(locationText);
        source.locationText = std::move(locationText);
        source.speed = speed;
        return source;
    }
};

// Every servent known to hold one file, best first. A download of a single location (one
// restored from the net file, one queued again from an older row) has none: its location alone
// is its source.
using DownloadSources = std::vector<DownloadSource>;

// The index in `sources` of the source whose location text is `locationText`; `sources.size()`
// when none is.
inline size_t sourceIndexOf(const DownloadSources& sources, const std::string& locationText) {
    for (size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].locationText == locationText) return i;
    }
    return sources.size();
}

}  // namespace tessorin
