#pragma once
#include <string>

#include "model/RowTag.h"
#include "peer/Location.h"
#include "transfer/DownloadList.h"

namespace tessorin::test {

// A downloads-list record of `file` (size "10") from `location`, with `tag`: how the list
// tests make their rows.
inline Download downloadRecord(const std::string& file, RowTag tag, const std::string& location) {
    Download d;
    d.fileName = file;
    d.sizeText = "10";
    d.locationText = location;
    d.location = Location::parse(location);
    d.tag = tag;
    return d;
}

}  // namespace tessorin::test
