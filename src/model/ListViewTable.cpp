/*
 * Holds the rows and columns of a list as plain data and reports changes to an optional observer.
 * Rows, cells and columns are changed first and reported afterwards, so the observer sees the new
 * state; tags, selection and pixel widths change without a report. Sorted insertion and full
 * sorting share compareKeys, which applies the numeric flag and the direction. Row indexes shift
 * with inserts, deletes and sorts, while a tag stays with its row.
 */
#include "model/ListViewTable.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "platform/AsciiText.h"

namespace tessorin {

namespace {

// a * b / c rounded to the nearest integer, halves away from zero, 64-bit intermediate.
int32_t mulDiv(int64_t a, int64_t b, int64_t c) {
    if (c == 0) return -1;
    int64_t product = a * b;
    bool negative = (product < 0) != (c < 0);
    // Adding half the divisor to the magnitudes does the rounding: 640 * 12345 / 100000 is 79.008
    // and gives 79, and 79 * 100000 / 640 is 12343.75 and gives 12344, so a width setting can
    // shift slightly on its way through pixels.
    int64_t pa = std::llabs(product), pc = std::llabs(c);
    int64_t q = (pa + pc / 2) / pc;
    return static_cast<int32_t>(negative ? -q : q);
}

// The number at the start of a text: blanks skipped, optional sign, decimal digits.
int64_t leadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Digits past 2^40 are skipped but still consumed, which keeps value far from overflow. A
        // text without digits counts as 0, and "12 KB" as 12.
        if (value < (int64_t{1} << 40)) value = value * 10 + (text[i] - '0');
        ++i;
    }
    return negative ? -value : value;
}

}  // namespace

void ListViewTable::addColumn(const std::string& title, int32_t widthSetting) {
    int pixels = 0;
    if (widthSetting != 0 && usableWidth() > 0)
        pixels = std::max(0, mulDiv(usableWidth(), widthSetting, 100000));
    columns_.push_back(Column{title, widthSetting, pixels});
    // Rows inserted before this column get an empty cell for it.
    for (Row& row : rows_) {
        if (row.cells.size() < columns_.size()) row.cells.resize(columns_.size());
    }
    if (observer_) observer_->columnAdded(columnCount() - 1);
}

int32_t ListViewTable::columnWidthSetting(int column) const {
    if (column < 0 || column >= columnCount()) return 0;
    const Column& c = columns_[column];
    // Without a usable width nothing was ever drawn: the setting stays what it was.
    if (usableWidth() <= 0) return c.setting;
    return mulDiv(c.pixels, 100000, usableWidth());
}

void ListViewTable::setColumnWidthPixels(int column, int pixels) {
    if (column < 0 || column >= columnCount()) return;
    // The stored setting is left alone; columnWidthSetting derives the new one from these pixels.
    columns_[column].pixels = std::max(0, pixels);
}

int ListViewTable::insertRow(int row, const std::string& text, RowTag tag) {
    row = std::clamp(row, 0, rowCount());
    Row r;
    // At least one cell, so that cells[0] exists even before the first column is added.
    r.cells.resize(std::max<size_t>(1, columns_.size()));
    r.cells[0] = text;
    r.tag = tag;
    rows_.insert(rows_.begin() + row, std::move(r));
    if (observer_) observer_->rowInserted(row);
    return row;
}

// Expects the rows to be in sort order already. The key only picks the position and is not stored,
// so the caller fills the sort column itself unless that is column 0.
int ListViewTable::insertSorted(const std::string& text, RowTag tag, const std::string& key) {
    int at = rowCount();
    for (int i = 0; i < rowCount(); ++i) {
        // Strictly less, so a new row goes after its equals: ascending, 20 put into 10, 20, 20, 30
        // lands at index 3.
        if (compareKeys(key, cellText(i, sortColumn, 512)) < 0) {
            at = i;
            break;
        }
    }
    return insertRow(at, text, tag);
}

void ListViewTable::setCellText(int row, int column, const std::string& text) {
    if (!validRow(row) || column < 0) return;
    Row& r = rows_[row];
    // A column beyond the row's cells widens this row alone.
    if (static_cast<size_t>(column) >= r.cells.size()) r.cells.resize(column + 1);
    r.cells[column] = text;
    if (observer_) observer_->cellChanged(row, column);
}

void ListViewTable::setRowTag(int row, RowTag tag) {
    if (validRow(row)) rows_[row].tag = tag;
}

RowTag ListViewTable::rowTag(int row) const {
    // 0 for an invalid row looks the same as a row whose tag is 0.
    return validRow(row) ? rows_[row].tag : 0;
}

std::string ListViewTable::cellText(int row, int column, int bufferLength) const {
    if (!validRow(row) || column < 0 || bufferLength <= 0) return {};
    const Row& r = rows_[row];
    if (static_cast<size_t>(column) >= r.cells.size()) return {};
    const std::string& text = r.cells[column];
    // bufferLength counts a terminator, as for a C buffer: 512 yields at most 511 characters.
    return text.substr(0, static_cast<size_t>(bufferLength - 1));
}

int ListViewTable::findRowByTag(RowTag tag) const {
    for (int i = 0; i < rowCount(); ++i) {
        if (rows_[i].tag == tag) return i;
    }
    return -1;
}

bool ListViewTable::isRowSelected(int row) const {
    return validRow(row) && rows_[row].selected;
}

void ListViewTable::setRowSelected(int row, bool selected) {
    if (validRow(row)) rows_[row].selected = selected;
}

void ListViewTable::deleteRow(int row) {
    if (!validRow(row)) return;
    rows_.erase(rows_.begin() + row);
    // The index is the one the row had; the rows after it have already moved up by one.
    if (observer_) observer_->rowDeleted(row);
}

void ListViewTable::deleteAllRows() {
    rows_.clear();
    if (observer_) observer_->allRowsDeleted();
}

int ListViewTable::compareKeys(const std::string& a, const std::string& b) const {
    int result;
    if (numericSort) {
        // Numerically "9" sorts before "10"; as text it sorts after, since '9' is greater than
        // '1'.
        int64_t x = leadingNumber(a), y = leadingNumber(b);
        result = x < y ? -1 : (x > y ? 1 : 0);
    } else {
        result = 0;
        size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n && result == 0; ++i) {
            unsigned char x = foldAscii(static_cast<unsigned char>(a[i]));
            unsigned char y = foldAscii(static_cast<unsigned char>(b[i]));
            if (x != y) result = x < y ? -1 : 1;
        }
        // When one text is the beginning of the other, the shorter comes first.
        if (result == 0 && a.size() != b.size()) result = a.size() < b.size() ? -1 : 1;
    }
    return sortDirection == -1 ? -result : result;
}

void ListViewTable::sortRows() {
    // The comparison sees two rows through their tags, as the platform's sort does: each tag
    // is looked up in the list as it stood before sorting. A tag that is not found orders
    // by the direction alone, which keeps the sort defined even for repeated tags.
    const std::vector<Row> before = rows_;
    std::unordered_map<RowTag, int> firstRow;
    for (int i = 0; i < static_cast<int>(before.size()); ++i)
        firstRow.try_emplace(before[i].tag, i);
    auto compareTags = [&](RowTag a, RowTag b) {
        auto fa = firstRow.find(a), fb = firstRow.find(b);
        int ia = fa == firstRow.end() ? -1 : fa->second;
        int ib = fb == firstRow.end() ? -1 : fb->second;
        if (ia < 0) return sortDirection;
        if (ib < 0) return -sortDirection;
        auto text = [&](int i) {
            const Row& r = before[i];
            // A row without a cell in the sort column compares as empty text.
            std::string t = static_cast<size_t>(sortColumn) < r.cells.size() ? r.cells[sortColumn]
                                                                             : std::string();
            return t.substr(0, 127);
        };
        return compareKeys(text(ia), text(ib));
    };
    // A plain merge sort: stable, and never steps outside the list whatever the comparison says.
    std::vector<Row> work = rows_;
    std::vector<Row> buffer(work.size());
    // Runs double each pass: five rows merge as 2+2+1, then 4+1, then 5. The std::min limits
    // handle the short run at the end.
    for (size_t width = 1; width < work.size(); width *= 2) {
        for (size_t lo = 0; lo < work.size(); lo += 2 * width) {
            size_t mid = std::min(lo + width, work.size()),
                   hi = std::min(lo + 2 * width, work.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                // The right run wins only when strictly less; taking it on a tie would lose the
                // stability.
                if (compareTags(work[j].tag, work[i].tag) < 0) {
                    buffer[k++] = std::move(work[j++]);
                } else {
                    buffer[k++] = std::move(work[i++]);
                }
            }
            while (i < mid) buffer[k++] = std::move(work[i++]);
            while (j < hi) buffer[k++] = std::move(work[j++]);
        }
        // The merged pass becomes the input of the next one, and the moved-from rows are
        // overwritten there.
        std::swap(work, buffer);
    }
    // Whole rows were moved, so cells, tag and selection stay together.
    rows_ = std::move(work);
    if (observer_) observer_->rowsReordered();
}

}  // namespace tessorin
