#include "ui/ListViewTable.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "platform/AsciiText.h"
#include "platform/Decimal.h"

namespace tessorin {

namespace {

// a * b / c rounded to the nearest integer, halves away from zero, 64-bit intermediate.
int32_t mulDiv(int64_t a, int64_t b, int64_t c) {
    if (c == 0) return -1;
    int64_t product = a * b;
    bool negative = (product < 0) != (c < 0);
    int64_t pa = std::llabs(product), pc = std::llabs(c);
    int64_t q = (pa + pc / 2) / pc;
    return static_cast<int32_t>(negative ? -q : q);
}

// The number at the start of a text: blanks skipped, optional sign, decimal digits; cells
// hold sizes, speeds and counts far below the bound of 2^62 the value saturates at.
int64_t leadingNumber(std::string_view text) {
    constexpr uint64_t kBound = uint64_t{1} << 62;
    return readSignedDecimal(text, 0, LeadingBlanks::SpacesAndTabs, kBound, kBound).value;
}

}  // namespace

void ListViewTable::addColumn(const std::string& title, int32_t widthSetting, std::string toolTip) {
    int pixels = 0;
    if (widthSetting != 0 && usableWidth() > 0)
        pixels = std::max(0, mulDiv(usableWidth(), widthSetting, 100000));
    columns_.push_back(Column{title, std::move(toolTip), widthSetting, pixels});
    for (uint32_t slot : order_) {
        Row& row = pool_[slot];
        if (row.cells.size() < columns_.size()) row.cells.resize(columns_.size());
    }
    report(TableChange::Kind::ColumnAdded, -1, columnCount() - 1);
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
    pixels = std::max(0, pixels);
    if (columns_[column].pixels == pixels) return;
    columns_[column].pixels = pixels;
    report(TableChange::Kind::ColumnResized, -1, column);
}

uint32_t ListViewTable::takeSlot(Row row) {
    if (!freeSlots_.empty()) {
        uint32_t slot = freeSlots_.back();
        freeSlots_.pop_back();
        pool_[slot] = std::move(row);
        return slot;
    }
    pool_.push_back(std::move(row));
    return static_cast<uint32_t>(pool_.size() - 1);
}

std::string_view ListViewTable::keyOf(const Row& r, int column) {
    if (column < 0) return {};
    const auto index = static_cast<size_t>(column);
    if (column < 32 && (r.keyed >> column & 1u) && index < r.keys.size()) return r.keys[index];
    if (index >= r.cells.size()) return {};
    return r.cells[index];
}

std::string_view ListViewTable::sortText(int row) const {
    return keyOf(rowAt(row), sortColumn).substr(0, kSortKeyLimit);
}

bool ListViewTable::inOrderAt(int row) const {
    std::string_view own = sortText(row);
    if (row > 0 && compareTexts(sortText(row - 1), own) > 0) return false;
    if (row + 1 < rowCount() && compareTexts(own, sortText(row + 1)) > 0) return false;
    return true;
}

bool ListViewTable::allInOrder() const {
    for (int row = 1; row < rowCount(); ++row) {
        if (compareTexts(sortText(row - 1), sortText(row)) > 0) return false;
    }
    return true;
}

void ListViewTable::noteOrderChangedAt(int row) {
    // Anything but the one expected change makes the order unknown: insertSorted then walks.
    if (!orderKnown_) return;
    if (orderSuspect_ >= 0 && orderSuspect_ != row) {
        orderKnown_ = false;
        return;
    }
    if (sortSettings() == orderSettings_ && inOrderAt(row)) {
        orderSuspect_ = -1;
    } else {
        orderKnown_ = false;
    }
}

int ListViewTable::insertRow(int row, std::string text, RowTag tag) {
    row = std::clamp(row, 0, rowCount());
    Row r;
    r.cells.resize(std::max<size_t>(1, columns_.size()));
    r.cells[0] = std::move(text);
    r.tag = tag;
    uint32_t slot = takeSlot(std::move(r));
    order_.insert(order_.begin() + row, slot);
    if (orderSuspect_ >= row) orderKnown_ = false;  // the suspect row moved
    noteOrderChangedAt(row);
    report(TableChange::Kind::RowInserted, row);
    return row;
}

int ListViewTable::insertSorted(std::string text, RowTag tag, const std::string& key) {
    int at = rowCount();
    if (orderKnown_ && orderSuspect_ < 0 && sortSettings() == orderSettings_) {
        // In order: the first row whose text orders after the key, found by halving.
        int low = 0, high = rowCount();
        while (low < high) {
            int mid = low + (high - low) / 2;
            if (compareTexts(key, sortText(mid)) < 0) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        at = low;
    } else {
        for (int i = 0; i < rowCount(); ++i) {
            if (compareTexts(key, sortText(i)) < 0) {
                at = i;
                break;
            }
        }
    }
    const bool wasKnown = orderKnown_ && orderSuspect_ < 0 && sortSettings() == orderSettings_;
    int row = insertRow(at, std::move(text), tag);
    if (wasKnown && !orderKnown_) {
        // Placed by its key while its sort cell still differs: known but for this row.
        orderKnown_ = true;
        orderSuspect_ = row;
    }
    return row;
}

void ListViewTable::setCellText(int row, int column, std::string text) {
    if (!validRow(row) || column < 0) return;
    Row& r = rowAt(row);
    if (static_cast<size_t>(column) >= r.cells.size()) r.cells.resize(column + 1);
    const bool same = r.cells[column] == text;
    if (!same) r.cells[column] = std::move(text);
    if (column == sortColumn) noteOrderChangedAt(row);
    if (!same) report(TableChange::Kind::CellChanged, row, column);
}

void ListViewTable::setCellSortKey(int row, int column, std::string key) {
    if (!validRow(row) || column < 0 || column >= 32) return;
    Row& r = rowAt(row);
    if (static_cast<size_t>(column) >= r.keys.size()) r.keys.resize(column + 1);
    r.keys[column] = std::move(key);
    r.keyed |= 1u << column;
    if (column == sortColumn) noteOrderChangedAt(row);
}

void ListViewTable::setRowTag(int row, RowTag tag) {
    if (!validRow(row) || rowAt(row).tag == tag) return;
    rowAt(row).tag = tag;
    report(TableChange::Kind::TagChanged, row);
}

RowTag ListViewTable::rowTag(int row) const {
    return validRow(row) ? rowAt(row).tag : 0;
}

std::string ListViewTable::cellText(int row, int column, int bufferLength) const {
    if (!validRow(row) || column < 0 || bufferLength <= 0) return {};
    const Row& r = rowAt(row);
    if (static_cast<size_t>(column) >= r.cells.size()) return {};
    const std::string& text = r.cells[column];
    return text.substr(0, static_cast<size_t>(bufferLength - 1));
}

int ListViewTable::findRowByTag(RowTag tag) const {
    for (int i = 0; i < rowCount(); ++i) {
        if (rowAt(i).tag == tag) return i;
    }
    return -1;
}

bool ListViewTable::isRowSelected(int row) const {
    return validRow(row) && rowAt(row).selected;
}

void ListViewTable::setRowSelected(int row, bool selected) {
    if (!validRow(row) || rowAt(row).selected == selected) return;
    rowAt(row).selected = selected;
    report(TableChange::Kind::SelectionChanged, row);
}

void ListViewTable::deleteRow(int row) {
    if (!validRow(row)) return;
    const uint32_t slot = order_[static_cast<size_t>(row)];
    pool_[slot] = Row{};  // its texts go now; the slot waits for the next row
    freeSlots_.push_back(slot);
    order_.erase(order_.begin() + row);
    // Removing a row keeps the others in order; the suspect row itself may go, or move up.
    if (orderSuspect_ == row) {
        orderSuspect_ = -1;
    } else if (orderSuspect_ > row) {
        --orderSuspect_;
    }
    report(TableChange::Kind::RowDeleted, row);
}

void ListViewTable::deleteAllRows() {
    pool_.clear();
    order_.clear();
    freeSlots_.clear();
    orderKnown_ = true;  // no rows are in any order
    orderSettings_ = sortSettings();
    orderSuspect_ = -1;
    report(TableChange::Kind::AllRowsDeleted);
}

int ListViewTable::compareKeys(const std::string& a, const std::string& b) const {
    return compareTexts(a, b);
}

int ListViewTable::compareTexts(std::string_view a, std::string_view b) const {
    int result;
    if (numericSort) {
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
        if (result == 0 && a.size() != b.size()) result = a.size() < b.size() ? -1 : 1;
    }
    return sortDirection == -1 ? -result : result;
}

void ListViewTable::sortRows() {
    // The comparison sees two rows through their tags, as the platform's sort does: each tag
    // is looked up in the list as it stood before sorting. A tag that is not found orders
    // by the direction alone, which keeps the sort defined even for repeated tags.
    const std::vector<uint32_t> before = order_;
    std::unordered_map<RowTag, int> firstRow;
    for (int i = 0; i < static_cast<int>(before.size()); ++i)
        firstRow.try_emplace(pool_[before[static_cast<size_t>(i)]].tag, i);
    auto text = [&](int i) {
        return keyOf(pool_[before[static_cast<size_t>(i)]], sortColumn).substr(0, 127);
    };
    auto compareTags = [&](RowTag a, RowTag b) {
        auto fa = firstRow.find(a), fb = firstRow.find(b);
        int ia = fa == firstRow.end() ? -1 : fa->second;
        int ib = fb == firstRow.end() ? -1 : fb->second;
        if (ia < 0) return sortDirection;
        if (ib < 0) return -sortDirection;
        return compareTexts(text(ia), text(ib));
    };
    // A plain merge sort of the slots: stable, and never steps outside the list whatever the
    // comparison says. The rows themselves stay where they are.
    std::vector<uint32_t> work = order_;
    std::vector<uint32_t> buffer(work.size());
    for (size_t width = 1; width < work.size(); width *= 2) {
        for (size_t lo = 0; lo < work.size(); lo += 2 * width) {
            size_t mid = std::min(lo + width, work.size()),
                   hi = std::min(lo + 2 * width, work.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                if (compareTags(pool_[work[j]].tag, pool_[work[i]].tag) < 0) {
                    buffer[k++] = work[j++];
                } else {
                    buffer[k++] = work[i++];
                }
            }
            while (i < mid) buffer[k++] = work[i++];
            while (j < hi) buffer[k++] = work[j++];
        }
        std::swap(work, buffer);
    }
    order_ = std::move(work);
    // Sorted by the first 127 characters: in order for insertSorted's kSortKeyLimit only if no two
    // rows tie there and differ later, which one pass finds out.
    orderSettings_ = sortSettings();
    orderSuspect_ = -1;
    orderKnown_ = allInOrder();
    report(TableChange::Kind::RowsReordered);
}

}  // namespace tessorin
