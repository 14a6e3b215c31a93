#pragma once
#include <string>
#include <vector>

#include "model/ListViewTable.h"
#include "peer/Location.h"

namespace tessorin {

// One result of the current search, as a query hit announced it.
struct SearchResult {
    std::string fileName;
    std::string sizeText;      // bytes in decimal
    std::string speedText;     // the holder's speed in decimal
    std::string locationText;  // "address:port:index:servent id"
    Location location;         // locationText parsed
};

// The results of the current search and the table that shows them, in the table's sort order.
// Each row's tag is its result's number, so the rows keep their results when the table sorts
// them. Every result goes in through here and is written into the table at once.
// User-interface thread only.
class SearchResults {
  public:
    SearchResults() = default;
    SearchResults(const SearchResults&) = delete;
    SearchResults& operator=(const SearchResults&) = delete;

    int size() const { return static_cast<int>(results_.size()); }
    // The result the row shows.
    const SearchResult& atRow(int row) const;
    // Inserts the result at the place the table's sort column and direction give it (equal
    // keys after the rows there); returns its row.
    int insertSorted(SearchResult result);
    void clear();

    // The table that shows the results. Only the view that binds it uses the writable one,
    // for the user's selection and sorting; rows and cells are written here alone.
    const ListViewTable& table() const { return table_; }
    ListViewTable& viewTable() { return table_; }

  private:
    ListViewTable table_;
    std::vector<SearchResult> results_;  // by number, the rows' tags
};

}  // namespace tessorin
