#pragma once
#include <cstddef>
#include <string>

#include "model/RecordList.h"
#include "peer/Location.h"

namespace tessorin {

// One result of the current search, as a query hit announced it.
struct SearchResult {
    // How much of the location a result hands on, to the queue and to a playlist. It is less
    // than a queue item keeps (QueueItem::kLocationLimit, 511, which a stopped download hands
    // back whole): the search view has always taken 299, and a location a hit can announce
    // (address, port, index, a 32-digit servent id) is far shorter than either.
    static constexpr size_t kHandedOnLocationLimit = 299;

    std::string fileName;
    std::string sizeText;      // bytes in decimal
    std::string speedText;     // the holder's speed in decimal
    std::string locationText;  // "address:port:index:servent id"
    Location location;         // locationText parsed
};

// The results of the current search in the order they arrived: a result's index is its
// number, which the results table tags its row with, since the table sorts its rows its own
// way. Results are only added or all cleared; each change is reported after it (changed).
// User-interface thread only.
class SearchResults : private RecordList<SearchResult> {
  public:
    using RecordList::at;
    using RecordList::changed;
    using RecordList::clear;
    using RecordList::empty;
    using RecordList::size;

    // Appends the result; returns its number.
    int add(SearchResult result) { return insert(size(), std::move(result)); }
};

}  // namespace tessorin
