#pragma once
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/RecordList.h"
#include "model/Signal.h"
#include "ui/ListViewTable.h"

namespace tessorin {

// The table that shows one of the servent's lists, and its only writer: it hears every change
// of the list and writes it into the table at once, so the table always has the list's rows
// with the texts and tags `Rows` (a row writer of ListRows.h) gives each record. An unsorted
// list's rows are in the records' order (row = record index). A sorted list's rows are placed
// by the table's sort settings, each tagged with its record's index; such a list adds records,
// changes them (a changed row whose sort cell differs moves to its new place, its selection
// kept) or clears them all. A sorted list's table may show only the records a filter passes
// (setFilter). The list must outlive it.
// User-interface thread only.
template <typename Rows>
class ListTable {
  public:
    using List = typename Rows::List;
    using Record = std::remove_cvref_t<decltype(std::declval<const List&>().at(0))>;
    // Whether a record is shown; an empty filter shows every record.
    using Filter = std::function<bool(const Record&)>;

    // Shows the records the list holds now, then follows it.
    explicit ListTable(const List& list) : list_(list) {
        const int count = static_cast<int>(list.size());
        for (int index = 0; index < count; ++index) insert(index);
        subscription_ =
            list.changed().subscribe([this](const RecordChange& change) { apply(change); });
    }
    ListTable(const ListTable&) = delete;
    ListTable& operator=(const ListTable&) = delete;

    // The table. Only the view that binds it (and its front end) uses the writable one, for
    // widths, the user's selection and, for a sorted list, the sort; rows, cells and tags
    // are written here alone.
    const ListViewTable& table() const { return table_; }
    ListViewTable& viewTable() { return table_; }

    // The index of the record that `row` shows.
    int recordOf(int row) const {
        if constexpr (Rows::kSorted) {
            return static_cast<int>(table_.rowTag(row));
        } else {
            return row;
        }
    }

    // Shows only the records `filter` passes, from now on and for the records already there,
    // in the table's sort order; the rows that stay shown keep their selection. A record
    // that changes is shown or hidden again by its new state. Sorted lists only.
    void setFilter(Filter filter) requires(Rows::kSorted) {
        std::vector<int> selected;
        for (int row = 0; row < table_.rowCount(); ++row) {
            if (table_.isRowSelected(row)) selected.push_back(recordOf(row));
        }
        filter_ = std::move(filter);
        table_.deleteAllRows();
        const int count = static_cast<int>(list_.size());
        for (int index = 0; index < count; ++index) insert(index);
        for (int index : selected) {
            if (int row = rowOf(index); row >= 0) table_.setRowSelected(row, true);
        }
    }
    // Whether record `index` passes the filter (every record without one).
    bool shows(int index) const { return !filter_ || filter_(list_.at(index)); }
    // How many records the list holds, shown or not.
    int recordCount() const { return static_cast<int>(list_.size()); }

  private:
    void apply(const RecordChange& change) {
        switch (change.kind) {
            case RecordChange::Kind::Inserted:
                insert(change.row);
                break;
            case RecordChange::Kind::Changed: {
                const int row = rowOf(change.row);
                if (row >= 0 && shows(change.row)) {
                    if constexpr (Rows::kSorted) {
                        rewriteSorted(row, change.row);
                    } else {
                        write(row, change.row);
                    }
                } else if (row >= 0) {
                    table_.deleteRow(row);
                } else {
                    insert(change.row);
                }
                break;
            }
            case RecordChange::Kind::Removed:
                if (const int row = rowOf(change.row); row >= 0) table_.deleteRow(row);
                break;
            case RecordChange::Kind::Cleared:
                table_.deleteAllRows();
                break;
        }
    }

    // The row that shows record `index`.
    int rowOf(int index) const {
        if constexpr (Rows::kSorted) {
            return table_.findRowByTag(index);
        } else {
            return index;
        }
    }

    // Shows record `index` unless the filter hides it; the row it went to, or -1.
    int insert(int index) {
        if (!shows(index)) return -1;
        auto cells = Rows::cells(list_.at(index));
        int row;
        if constexpr (Rows::kSorted) {
            const auto keys = Rows::sortKeys(list_.at(index));
            const int column = table_.sortColumn;
            const bool shown = column >= 0 && static_cast<size_t>(column) < cells.size();
            // The key the row is placed by: the sort column's own key, else its text.
            std::string key = !shown ? cells[0] : keys[column] ? *keys[column] : cells[column];
            row = table_.insertSorted(std::move(cells[0]), index, key);
            writeKeys(row, keys);
        } else {
            row = table_.insertRow(index, std::move(cells[0]), Rows::tag(list_.at(index)));
        }
        for (size_t column = 1; column < cells.size(); ++column)
            table_.setCellText(row, static_cast<int>(column), std::move(cells[column]));
        return row;
    }

    // Record `index` of a sorted list, shown at `row`, changed: its cells are written where
    // the row is while what it sorts by stays, else the row is placed again.
    void rewriteSorted(int row, int index) {
        const auto cells = Rows::cells(list_.at(index));
        const auto keys = Rows::sortKeys(list_.at(index));
        const int column = table_.sortColumn;
        if (column < 0 || static_cast<size_t>(column) >= cells.size() ||
            table_.cellSortKey(row, column) == (keys[column] ? *keys[column] : cells[column])) {
            write(row, index);
            return;
        }
        const bool selected = table_.isRowSelected(row);
        table_.deleteRow(row);
        const int placed = insert(index);
        if (selected && placed >= 0) table_.setRowSelected(placed, true);
    }

    template <typename Keys>
    void writeKeys(int row, const Keys& keys) {
        for (size_t column = 0; column < keys.size(); ++column) {
            if (keys[column]) table_.setCellSortKey(row, static_cast<int>(column), *keys[column]);
        }
    }

    // Writes every cell and the tag; the table reports only what differs.
    void write(int row, int index) {
        auto cells = Rows::cells(list_.at(index));
        if constexpr (Rows::kSorted) writeKeys(row, Rows::sortKeys(list_.at(index)));
        for (size_t column = 0; column < cells.size(); ++column)
            table_.setCellText(row, static_cast<int>(column), std::move(cells[column]));
        if constexpr (!Rows::kSorted) table_.setRowTag(row, Rows::tag(list_.at(index)));
    }

    const List& list_;
    Filter filter_;
    ListViewTable table_;
    Subscription subscription_;
};

}  // namespace tessorin
