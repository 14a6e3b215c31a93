#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/RecordList.h"
#include "peer/Location.h"
#include "transfer/DownloadSource.h"

namespace tessorin {

// One row of the current search's results: one result as a query hit announced it, or, while
// results are grouped, every result of one file (the same name as the local search compares
// names, the same size).
struct SearchResult {
    // How much of the location a result hands on, to the queue and to a playlist. It is less
    // than a queue item keeps (QueueItem::kLocationLimit, 511, which a stopped download hands
    // back whole): the search view has always taken 299, and a location a hit can announce
    // (address, port, index, a 32-digit servent id) is far shorter than either.
    static constexpr size_t kHandedOnLocationLimit = 299;

    std::string fileName;      // as the first result of the row named it
    std::string sizeText;      // bytes in decimal
    std::string speedText;     // the best source's speed in decimal
    std::string locationText;  // the best source's "address:port:index:servent id"
    Location location;         // locationText parsed
    // Every source of the row, best (fastest) first, those of equal speed in the order they
    // arrived; the first is the one above. Filled by SearchResults::add.
    DownloadSources sources{};
    int hostCount = 1;     // the distinct "address:port" among the sources
    bool grouped = false;  // the row was made while results were grouped
};

// The rows of the current search in the order their first result arrived: a row's index is
// its number, which the results table tags its row with, since the table sorts its rows its
// own way. Every result that arrived is kept too, so that grouping can be turned on and off
// during a search. Rows are added, changed when a result joins them, or all cleared; each
// change is reported after it (changed). User-interface thread only.
class SearchResults : private RecordList<SearchResult> {
  public:
    using RecordList::at;
    using RecordList::changed;
    using RecordList::empty;
    using RecordList::size;

    // Takes a result that arrived (its name, size, speed and location): while grouping, it
    // joins the row of the same file, as a further source (one from a host the row already
    // has counts no second host; the very same location again changes nothing), else it
    // makes a row of its own. Returns the number of its row.
    int add(SearchResult result);
    // Every row and every result that arrived go.
    void clear();
    // The results that arrived since the last clear, whatever the rows made of them.
    size_t arrivalCount() const { return arrivals_.size(); }

    bool grouping() const { return grouping_; }
    // Turns grouping on or off; when that changes, the rows are made again from every
    // result that arrived, in the order they came (reported as cleared, then inserted).
    void setGrouping(bool on);

  private:
    // Puts the result into the rows; the arrival is already kept.
    int place(const SearchResult& result);

    std::vector<SearchResult> arrivals_;
    bool grouping_ = false;
    // While grouping: the row of each file ("folded name\0size"), and every "row host:port"
    // and "row location" the rows hold.
    std::unordered_map<std::string, int> rowOfFile_;
    std::unordered_set<std::string> hostsOfRows_;
    std::unordered_set<std::string> locationsOfRows_;
};

}  // namespace tessorin
