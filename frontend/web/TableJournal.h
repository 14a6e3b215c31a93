#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>

#include "model/Signal.h"

namespace tessorin {
class ListViewTable;
}

namespace tessorin::web {

// The changes of one list view's table since a generation the page has, from the table's own
// reports: each report is one generation. `since(G)` gives the rows inserted and removed after
// G, in order, then the present content of every row they or a later change touched (at its
// final index); a page that applies them in that order has the table's rows. A full table
// (reset) instead when G is 0 or unknown, when the journal no longer reaches back to G, or
// after a change that moves every row (a sort, a clear, a column change).
class TableJournal {
  public:
    // Changes kept; a page further behind gets the whole table.
    static constexpr size_t kMaxKept = 8192;
    using Json = nlohmann::json;
    // The row as the page gets it (cells, selected, typed values).
    using RowJson = std::function<Json(const ListViewTable&, int row)>;

    TableJournal(const ListViewTable& table, RowJson rowJson);
    TableJournal(const TableJournal&) = delete;
    TableJournal& operator=(const TableJournal&) = delete;

    uint64_t generation() const { return generation_; }
    const ListViewTable& table() const { return table_; }
    // {"generation": N, "reset": false, "ops": [["insert", r] | ["remove", r], ...],
    //  "rows": [[r, row], ...]} or {"generation": N, "reset": true, "rows": [row, ...]}.
    Json since(uint64_t generation) const;

  private:
    enum class Op : uint8_t { Insert, Remove, Touch, Reset };
    struct Entry {
        uint64_t generation;
        Op op;
        int row;
    };

    const ListViewTable& table_;
    RowJson rowJson_;
    uint64_t generation_ = 1;
    uint64_t resetAt_ = 1;  // the last change no delta describes
    std::deque<Entry> entries_;
    Subscription subscription_;
};

}  // namespace tessorin::web
