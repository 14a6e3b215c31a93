#pragma once
#include <string>
#include <vector>

#include "model/ListViewTable.h"

namespace tessorin {

// What every typed list shares: its records, top first, and the table that shows them, kept
// equal to each other. A list derives from it, adds the changes its records know, and writes
// each change into both at once. `Record` has a `RowTag tag`. User-interface thread only.
template <typename Record>
class RecordTable {
  public:
    RecordTable() = default;
    RecordTable(const RecordTable&) = delete;
    RecordTable& operator=(const RecordTable&) = delete;

    int size() const { return static_cast<int>(rows_.size()); }
    bool empty() const { return rows_.empty(); }
    const Record& at(int row) const { return rows_[static_cast<size_t>(row)]; }
    // The first row with the tag, or -1.
    int findByTag(RowTag tag) const {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].tag == tag) return static_cast<int>(i);
        }
        return -1;
    }

    void setTag(int row, RowTag tag) {
        if (!valid(row)) return;
        rows_[static_cast<size_t>(row)].tag = tag;
        table_.setRowTag(row, tag);
    }
    void remove(int row) {
        if (!valid(row)) return;
        rows_.erase(rows_.begin() + row);
        table_.deleteRow(row);
    }
    void clear() {
        rows_.clear();
        table_.deleteAllRows();
    }

    // The table that shows the records. Only the view that binds it uses the writable one,
    // for the user's selection; rows and cells are written by the list alone.
    const ListViewTable& table() const { return table_; }
    ListViewTable& viewTable() { return table_; }

  protected:
    ~RecordTable() = default;
    bool valid(int row) const { return row >= 0 && row < size(); }

    ListViewTable table_;
    std::vector<Record> rows_;
};

}  // namespace tessorin
