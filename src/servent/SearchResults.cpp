/*
 * Keeps search results in arrival order beside a table that sorts its rows separately; a row's tag
 * is its result's index.
 */
#include "servent/SearchResults.h"

#include "model/Columns.h"

namespace tessorin {

const SearchResult& SearchResults::atRow(int row) const {
    return results_[static_cast<size_t>(table_.rowTag(row))];
}

int SearchResults::insertSorted(SearchResult result) {
    const std::string* key = &result.fileName;
    if (table_.sortColumn == result_columns::kSize) key = &result.sizeText;
    if (table_.sortColumn == result_columns::kSpeed) key = &result.speedText;
    if (table_.sortColumn == result_columns::kLocation) key = &result.locationText;
    // Taken before the append, so it is the index the result will get: 3 when three are stored.
    const RowTag number = static_cast<RowTag>(results_.size());
    int row = table_.insertSorted(result.fileName, number, *key);
    table_.setCellText(row, result_columns::kSize, result.sizeText);
    table_.setCellText(row, result_columns::kSpeed, result.speedText);
    table_.setCellText(row, result_columns::kLocation, result.locationText);
    // Moved last, because key points into result.
    results_.push_back(std::move(result));
    return row;
}

// Both are emptied together, since a leftover row's tag would index past the end.
void SearchResults::clear() {
    results_.clear();
    table_.deleteAllRows();
}

}  // namespace tessorin
