#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/RowTag.h"
#include "model/Signal.h"

namespace tessorin {

// What changed in a table, reported after the change. `row` and `column` name the row and
// the column where one is meant (the row's index after an insertion, before a deletion), else
// -1. ColumnResized: a width in pixels changed; RowsReordered: sortRows ran; TagChanged and
// SelectionChanged: a row's tag or selected flag took a new value.
struct TableChange {
    enum class Kind : uint8_t {
        ColumnAdded,
        ColumnResized,
        RowInserted,
        RowDeleted,
        AllRowsDeleted,
        CellChanged,
        RowsReordered,
        TagChanged,
        SelectionChanged,
    };
    Kind kind;
    int row = -1;
    int column = -1;
};

// A report-style list held without any toolkit: columns with persistent width settings and
// rows of texts with a tag and a selected flag, addressed by index (0 at the top). The rows
// of the five lists are written by their ListTable alone, from the servent's records; a
// front end writes only widths and the user's selection. User-interface thread only.
class ListViewTable {
  public:
    // Client width assumed until a front end reports one; the usable width is 7 pixels less.
    static constexpr int kDefaultClientWidth = 1007;

    // Appends a left-aligned column; its width in pixels is usable width * setting / 100000,
    // rounded, or 0 for a setting of 0.
    void addColumn(const std::string& title, int32_t widthSetting, std::string toolTip = {});
    // What the column holds, as its header's tooltip; empty for none.
    const std::string& columnToolTip(int column) const { return columns_[column].toolTip; }
    // The column's present width as a setting (hundred-thousandths of the usable width);
    // 0 for an index outside the columns.
    int32_t columnWidthSetting(int column) const;
    int columnCount() const { return static_cast<int>(columns_.size()); }
    const std::string& columnTitle(int column) const { return columns_[column].title; }
    int columnWidthPixels(int column) const { return columns_[column].pixels; }
    // A front end reports what the user dragged.
    void setColumnWidthPixels(int column, int pixels);
    // A front end reports the width of the list's client area in pixels.
    void setClientWidth(int pixels) { clientWidth_ = pixels; }

    // Inserts a row at `row` (clamped to 0..rowCount) with `text` in column 0; returns its index.
    int insertRow(int row, std::string text, RowTag tag);
    // Inserts before the first row whose sort-column text orders after `key`; equal keys go
    // after the rows already present. Returns the new row's index. While the rows are known
    // to be in order, the place is found by halving; otherwise by walking from the top.
    int insertSorted(std::string text, RowTag tag, const std::string& key);
    void setCellText(int row, int column, std::string text);
    // What the cell sorts by instead of its text (a size shown as "31.8 MB" sorts by its byte
    // count); columns 0 to 31. Not shown, so not reported.
    void setCellSortKey(int row, int column, std::string key);
    void setRowTag(int row, RowTag tag);
    RowTag rowTag(int row) const;
    int rowCount() const { return static_cast<int>(order_.size()); }
    // The cell's text cut to `bufferLength` - 1 characters; empty for a cell never set.
    std::string cellText(int row, int column, int bufferLength = 4096) const;
    // What the cell sorts by: its sort key where one was set, else its text; empty for a cell
    // never set.
    std::string_view cellSortKey(int row, int column) const {
        return validRow(row) ? keyOf(rowAt(row), column) : std::string_view();
    }
    // First row with the tag, or -1.
    int findRowByTag(RowTag tag) const;
    bool isRowSelected(int row) const;
    // A front end reports the user's selection.
    void setRowSelected(int row, bool selected);
    void deleteRow(int row);
    void deleteAllRows();

    // Negative, 0 or positive as `a` sorts before, with or after `b` under the present
    // sort settings.
    int compareKeys(const std::string& a, const std::string& b) const;
    // Reorders all rows by their sort-column texts (at most 127 characters compared).
    void sortRows();

    int sortColumn = 0;
    int sortDirection = 1;  // 1 ascending, -1 descending
    bool numericSort = false;

    // Raised after every change of what the table shows: columns, widths, rows, cells, tags,
    // selection, order. Writes that leave a cell, a tag or a selection as it was raise nothing.
    const Signal<const TableChange&>& changed() const { return changed_; }

  private:
    struct Column {
        std::string title;
        std::string toolTip;
        int32_t setting;
        int pixels;
    };
    struct Row {
        std::vector<std::string> cells;
        std::vector<std::string> keys;  // a column's sort key where `keyed` has its bit
        uint32_t keyed = 0;
        RowTag tag = 0;
        bool selected = false;
    };

    // The sort settings an order was established under.
    struct SortSettings {
        int column;
        int direction;
        bool numeric;
        bool operator==(const SortSettings&) const = default;
    };

    int usableWidth() const { return clientWidth_ - 7; }
    bool validRow(int row) const { return row >= 0 && row < rowCount(); }
    Row& rowAt(int row) { return pool_[order_[static_cast<size_t>(row)]]; }
    const Row& rowAt(int row) const { return pool_[order_[static_cast<size_t>(row)]]; }
    SortSettings sortSettings() const { return {sortColumn, sortDirection, numericSort}; }
    // How much of a row's sort-column key insertSorted compares.
    static constexpr size_t kSortKeyLimit = 511;
    // A row's sort-column key (its text unless a key was set) as insertSorted compares it
    // (cut to kSortKeyLimit characters).
    std::string_view sortText(int row) const;
    // The key of `column` in `r`, whole.
    static std::string_view keyOf(const Row& r, int column);
    int compareTexts(std::string_view a, std::string_view b) const;
    // Whether row `row` sits in order between its neighbours.
    bool inOrderAt(int row) const;
    // Whether every row is in order, worked out once (after a sort).
    bool allInOrder() const;
    uint32_t takeSlot(Row row);
    void noteOrderChangedAt(int row);
    void report(TableChange::Kind kind, int row = -1, int column = -1) {
        changed_.notify(TableChange{kind, row, column});
    }

    std::vector<Column> columns_;
    // The rows live in slots that never move; order_ lists the slots from the top, so an
    // insert or a delete moves only slot numbers. A deleted row's slot is used again.
    std::vector<Row> pool_;
    std::vector<uint32_t> order_;
    std::vector<uint32_t> freeSlots_;
    // Whether the rows are known to be in order of their sort-column texts under
    // orderSettings_, except perhaps the one row orderSuspect_ (-1: none) that insertSorted
    // placed by a key its own cell does not hold yet (the owner fills that cell next).
    bool orderKnown_ = true;
    SortSettings orderSettings_{0, 1, false};
    int orderSuspect_ = -1;
    int clientWidth_ = kDefaultClientWidth;
    Signal<const TableChange&> changed_;
};

}  // namespace tessorin
