/*
 * Builds the rows of a search from the results that arrive, one per result or, while grouping, one
 * per file. add() keeps each arrival and place() turns it into a row or a further source, so
 * setGrouping() can rebuild the rows from the kept arrivals. The lookup tables hold row numbers
 * and are therefore emptied whenever the rows are.
 */
#include "servent/SearchResults.h"

#include <algorithm>

#include "platform/Decimal.h"
#include "share/SharedFileDatabase.h"

namespace tessorin {

namespace {

uint32_t speedOf(const std::string& speedText) {
    return static_cast<uint32_t>(readDecimalDigits(speedText, 0, UINT32_MAX).value);
}

std::string hostOf(const Location& location) {
    return location.host + ":" + std::to_string(location.port);
}

}  // namespace

int SearchResults::add(SearchResult result) {
    result.sources.clear();
    result.hostCount = 1;
    result.grouped = false;
    arrivals_.push_back(std::move(result));
    return place(arrivals_.back());
}

int SearchResults::place(const SearchResult& arrived) {
    DownloadSource source;
    source.locationText = arrived.locationText;
    source.location = arrived.location;
    source.speed = speedOf(arrived.speedText);

    if (!grouping_) {
        SearchResult row = arrived;
        row.sources.push_back(std::move(source));
        return insert(size(), std::move(row));
    }

    std::string file = searchFoldedName(arrived.fileName);
    // The zero byte keeps name and size apart: without it "a1" with size 23 and "a12" with size 3
    // would share a key.
    file += '\0';
    file += arrived.sizeText;
    // size() is the index the insert below gives a new row; a known file keeps its old number.
    auto [found, isNew] = rowOfFile_.try_emplace(std::move(file), size());
    const int row = found->second;
    const std::string prefix = std::to_string(row) + ' ';
    if (isNew) {
        SearchResult shown = arrived;
        shown.grouped = true;
        shown.sources.push_back(std::move(source));
        hostsOfRows_.insert(prefix + hostOf(arrived.location));
        locationsOfRows_.insert(prefix + arrived.locationText);
        return insert(size(), std::move(shown));
    }
    if (!locationsOfRows_.insert(prefix + arrived.locationText).second) return row;
    SearchResult& shown = edit(row);
    if (hostsOfRows_.insert(prefix + hostOf(arrived.location)).second) ++shown.hostCount;
    // After every source at least as fast: equal speeds keep the order they came in.
    auto at = std::upper_bound(
        shown.sources.begin(), shown.sources.end(), source.speed,
        [](uint32_t speed, const DownloadSource& other) { return speed > other.speed; });
    // Taken before the insert, which may invalidate the iterator. With speeds 100 and 50, a new
    // 100 goes second and leaves the row's shown source alone; 120 goes first and replaces it.
    const bool best = at == shown.sources.begin();
    shown.sources.insert(at, std::move(source));
    if (best) {
        shown.speedText = arrived.speedText;
        shown.locationText = arrived.locationText;
        shown.location = arrived.location;
    }
    report(RecordChange::Kind::Changed, row);
    return row;
}

void SearchResults::clear() {
    arrivals_.clear();
    rowOfFile_.clear();
    hostsOfRows_.clear();
    locationsOfRows_.clear();
    RecordList::clear();
}

void SearchResults::setGrouping(bool on) {
    if (on == grouping_) return;
    grouping_ = on;
    // arrivals_ stays, unlike in clear(), since the rows are made from it again.
    rowOfFile_.clear();
    hostsOfRows_.clear();
    locationsOfRows_.clear();
    RecordList::clear();
    for (const SearchResult& arrived : arrivals_) place(arrived);
}

}  // namespace tessorin
