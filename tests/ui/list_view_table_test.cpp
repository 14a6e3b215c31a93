#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ui/ListViewTable.h"

namespace tessorin {
namespace {

std::vector<std::string> column0(const ListViewTable& t) {
    std::vector<std::string> out;
    for (int i = 0; i < t.rowCount(); ++i) out.push_back(t.cellText(i, 0));
    return out;
}

TEST(ListViewTable, CompareKeys) {
    struct Case {
        const char* a;
        const char* b;
        bool numeric;
        int direction;
        int sign;  // -1, 0, 1
    };
    // The pair of plus and minus 2000000000 is there because their difference, 4000000000, does
    // not fit in 32 bits: comparing by subtraction would give the wrong sign. The byte 0xE9 must
    // count as 233, above 'z' at 122, even where plain char is signed and would make it negative.
    const Case cases[] = {
        {"9", "10", true, 1, -1},
        {"9", "10", false, 1, 1},  // as text, "10" sorts first
        {"900", "1000", true, 1, -1},
        {"  42", "42", true, 1, 0},  // leading blanks skipped
        {"-2000000000", "2000000000", true, 1, -1},
        {"2000000000", "-2000000000", true, 1, 1},
        {"abc", "x", true, 1, 0},  // no number: both 0
        {"+5", "5", true, 1, 0},
        {"Song", "song", false, 1, 0},
        {"abc", "abcd", false, 1, -1},  // a prefix sorts first
        {"a", "B", false, 1, -1},
        {"\xE9", "z", false, 1, 1},  // bytes above 127 compare by value
        {"9", "10", true, -1, 1},
        {"abc", "abd", false, -1, 1},
    };
    for (const Case& c : cases) {
        ListViewTable t;
        t.numericSort = c.numeric;
        t.sortDirection = c.direction;
        int r = t.compareKeys(c.a, c.b);
        // Only the sign of the result matters to callers, so it is reduced to -1, 0 or 1 before
        // the comparison.
        int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
        EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b << " numeric " << c.numeric << " dir "
                                << c.direction;
    }
}

// One set of keys with its settings; the same expected order serves both for inserting in sorted
// order and for sorting afterwards.
struct SortCase {
    const char* name;
    bool numeric;
    int direction;
    std::vector<std::string> keys;      // inserted in this order, tag = position
    std::vector<std::string> expected;  // column 0 after the inserts
};

// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const SortCase& c, std::ostream* out) {
    *out << c.name;
}

class InsertSortedTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(InsertSortedTest, PlacesRowsAndKeepsEqualKeysInArrivalOrder) {
    const SortCase& c = GetParam();
    ListViewTable t;
    t.addColumn("File", 50000);
    t.numericSort = c.numeric;
    t.sortDirection = c.direction;
    // The text in column 0 is also the key, as the sort column is left at 0. For b, A, c, a the
    // last key equals A when case is folded, so it passes A and stops before b, which gives A, a,
    // b, c.
    for (size_t i = 0; i < c.keys.size(); ++i)
        t.insertSorted(c.keys[i], static_cast<RowTag>(i), c.keys[i]);
    EXPECT_EQ(column0(t), c.expected);

    // sortRows from an arbitrary order gives the same order.
    ListViewTable u;
    u.addColumn("File", 50000);
    u.numericSort = c.numeric;
    u.sortDirection = c.direction;
    // Going backwards and inserting at the top leaves the rows in the order of `keys`, unsorted,
    // with tags 0, 1, 2 from the top.
    for (size_t i = c.keys.size(); i-- > 0;) u.insertRow(0, c.keys[i], static_cast<RowTag>(i));
    u.sortRows();
    EXPECT_EQ(column0(u), c.expected);
}

// The descending text case keeps A ahead of a: turning the direction round must not turn round the
// arrival order of equal keys. The case names become part of the test names, so they may hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertSortedTest,
    ::testing::Values(
        SortCase{"numeric", true, 1, {"1000", "900", "5", "-3"}, {"-3", "5", "900", "1000"}},
        SortCase{"text", false, 1, {"b", "A", "c", "a"}, {"A", "a", "b", "c"}},
        SortCase{"descending", false, -1, {"b", "A", "c", "a"}, {"c", "b", "A", "a"}},
        SortCase{"numericDescending", true, -1, {"9", "10", "9"}, {"10", "9", "9"}}),
    [](const auto& info) { return info.param.name; });

TEST(ListViewTable, InsertSortedUsesTheSortColumn) {
    ListViewTable t;
    t.addColumn("File", 0);
    t.addColumn("Size", 0);
    // By file name big.mp3 would come first; by size 12 precedes 5000, so the expected order shows
    // that column 1 decides.
    t.sortColumn = 1;
    t.numericSort = true;
    int r = t.insertSorted("big.mp3", 0, "5000");
    // insertSorted writes the text of column 0 only, while the key just picks the place. The sort
    // cell must be filled before the next insertion, which compares its key with that cell.
    t.setCellText(r, 1, "5000");
    r = t.insertSorted("small.mp3", 1, "12");
    t.setCellText(r, 1, "12");
    EXPECT_EQ(column0(t), (std::vector<std::string>{"small.mp3", "big.mp3"}));
}

// The sort sees each row through its tag, so rows that share a tag all sort as the first of
// them, in the order they had; every row stays, once, with its own cells and tag.
TEST(ListViewTable, RowsSharingATagSortAsTheFirstOfThemAndNoneIsLost) {
    struct Case {
        const char* name;
        int direction;
        std::vector<std::pair<std::string, RowTag>> rows;  // in list order
        std::vector<std::string> expected;                 // column 0 after sortRows
    };
    const Case cases[] = {
        {"one tag for all", 1, {{"c", 7}, {"a", 7}, {"b", 7}}, {"c", "a", "b"}},
        {"some shared", 1, {{"d", 1}, {"c", 7}, {"a", 2}, {"b", 7}}, {"a", "c", "b", "d"}},
        {"some shared, descending",
         -1,
         {{"d", 1}, {"b", 7}, {"a", 2}, {"c", 7}},
         {"d", "b", "c", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListViewTable t;
        t.addColumn("File", 0);
        t.addColumn("Size", 0);
        t.sortDirection = c.direction;
        for (const auto& [key, tag] : c.rows) {
            const int row = t.insertRow(t.rowCount(), key, tag);
            t.setCellText(row, 1, key + " size");
        }
        t.sortRows();
        ASSERT_EQ(column0(t), c.expected);
        for (int i = 0; i < t.rowCount(); ++i) {
            const std::string key = t.cellText(i, 0);
            EXPECT_EQ(t.cellText(i, 1), key + " size");
            auto original = std::find_if(c.rows.begin(), c.rows.end(),
                                         [&](const auto& row) { return row.first == key; });
            ASSERT_NE(original, c.rows.end());
            EXPECT_EQ(t.rowTag(i), original->second);
        }
    }
}

TEST(ListViewTable, RowsTagsAndCells) {
    ListViewTable t;
    t.addColumn("Host", 35000);
    t.addColumn("Type", 20000);
    // Returns the row number the new row got. The second insertion at 0 pushes "first" down to row
    // 1, which the cell and selection checks below rely on.
    EXPECT_EQ(t.insertRow(0, "first", 5), 0);
    EXPECT_EQ(t.insertRow(0, "second", 6), 0);
    EXPECT_EQ(t.insertRow(99, "last", 7), 2);  // clamped to the end
    t.setCellText(1, 1, "Outgoing");
    EXPECT_EQ(t.cellText(1, 1), "Outgoing");
    EXPECT_EQ(t.cellText(1, 1, 4), "Out");  // cut to the buffer length less one
    // The table has two columns, so column 3 does not exist and reads as empty text.
    EXPECT_EQ(t.cellText(0, 3), "");
    EXPECT_EQ(t.findRowByTag(7), 2);
    EXPECT_EQ(t.findRowByTag(8), -1);
    t.setRowTag(2, 0);
    EXPECT_EQ(t.rowTag(2), 0);
    // Selection belongs to the row and not to its position: once row 0 is deleted, "first" stands
    // at row 0 and is still selected.
    t.setRowSelected(1, true);
    EXPECT_TRUE(t.isRowSelected(1));
    t.deleteRow(0);
    EXPECT_TRUE(t.isRowSelected(0));
    EXPECT_EQ(t.cellText(0, 0), "first");
    t.deleteAllRows();
    EXPECT_EQ(t.rowCount(), 0);
    // Out-of-range rows are ignored, not fatal.
    t.setCellText(5, 0, "x");
    t.deleteRow(-1);
    // Reading the tag of a missing row gives 0, the same value as a row whose tag is 0, so a
    // caller cannot tell the two apart by it.
    EXPECT_EQ(t.rowTag(3), 0);
}

TEST(ListViewTable, ColumnWidthSettingsRoundTrip) {
    ListViewTable t;
    // A setting is a share of the usable width in units of 1/100000, so 100000 is the full width.
    // Each must survive the way to pixels and back.
    for (int32_t setting : {35000, 20000, 45000, 0, 100000}) t.addColumn("c", setting);
    EXPECT_EQ(t.columnWidthSetting(0), 35000);
    EXPECT_EQ(t.columnWidthSetting(3), 0);  // zero width stays zero
    EXPECT_EQ(t.columnWidthPixels(3), 0);
    EXPECT_EQ(t.columnWidthSetting(4), 100000);
    EXPECT_EQ(t.columnWidthSetting(5), 0);  // beyond the last column
    EXPECT_EQ(t.columnWidthSetting(-1), 0);

    ListViewTable u;
    // Set before the column is added, because the pixel width is worked out from it: 50000/100000
    // of 400 pixels is 200.
    u.setClientWidth(407);  // usable 400 pixels
    u.addColumn("half", 50000);
    EXPECT_EQ(u.columnWidthPixels(0), 200);
    // The way back divides by the same usable width: 100 of 400 pixels is a quarter, or 25000.
    u.setColumnWidthPixels(0, 100);  // the user drags it narrower
    EXPECT_EQ(u.columnWidthSetting(0), 25000);

    ListViewTable narrow;
    narrow.setClientWidth(3);  // no usable width: the setting is kept as it came
    narrow.addColumn("c", 60000);
    EXPECT_EQ(narrow.columnWidthSetting(0), 60000);
}

// Every change of what a table shows is reported once, after the change, with its row and
// column; writes that leave things as they were report nothing.
TEST(ListViewTable, ReportsEveryChangeOfWhatItShows) {
    using K = TableChange::Kind;
    // Holds only the parts of a change that are compared; the defaulted equality lets whole
    // sequences be checked at once, order included.
    struct Heard {
        K kind;
        int row, column;
        bool operator==(const Heard&) const = default;
    };
    ListViewTable t;
    std::vector<Heard> heard;
    // The callback writes to `heard`, which is declared earlier and therefore outlives the
    // subscription.
    Subscription subscription = t.changed().subscribe([&](const TableChange& c) {
        heard.push_back(Heard{c.kind, c.row, c.column});
    });
    t.addColumn("c", 50000);
    t.addColumn("d", 0);
    t.insertRow(0, "a", 1);
    t.insertRow(0, "b", 2);
    t.setCellText(1, 0, "x");
    t.setCellText(1, 0, "x");  // the same text
    t.setCellText(1, 1, "y");
    t.setRowTag(0, 7);
    t.setRowTag(0, 7);  // the same tag
    t.setRowSelected(1, true);
    t.setRowSelected(1, true);  // already selected
    t.setRowSelected(5, true);  // no such row
    t.setColumnWidthPixels(0, 120);
    t.setColumnWidthPixels(0, 120);  // the same width
    // Deleting row 0 moves the selected row up, but this counts as one deletion; no selection
    // change is reported for it.
    t.deleteRow(0);
    // One row is left, so nothing can move, yet a sort is still reported. Emptying the table
    // afterwards gives a single report and not one for each row.
    t.sortRows();
    t.deleteAllRows();
    // -1 stands for a row or column that does not apply to the kind of change. The repeated writes
    // and the selection of row 5 have no entry.
    const std::vector<Heard> expected = {
        {K::ColumnAdded, -1, 0}, {K::ColumnAdded, -1, 1},      {K::RowInserted, 0, -1},
        {K::RowInserted, 0, -1}, {K::CellChanged, 1, 0},       {K::CellChanged, 1, 1},
        {K::TagChanged, 0, -1},  {K::SelectionChanged, 1, -1}, {K::ColumnResized, -1, 0},
        {K::RowDeleted, 0, -1},  {K::RowsReordered, -1, -1},   {K::AllRowsDeleted, -1, -1},
    };
    EXPECT_EQ(heard, expected);
}

}  // namespace
}  // namespace tessorin

namespace tessorin {
namespace {

// The rows as a plain list and insertSorted as a walk from the top: what the table must
// show whatever shortcut it takes.
struct ReferenceList {
    struct Row {
        std::vector<std::string> cells;
        RowTag tag;
    };
    std::vector<Row> rows;

    // Gives the part of a cell that takes part in sorting, its first 511 characters; a column the
    // row lacks counts as empty.
    std::string sortText(const Row& r, int column) const {
        if (column < 0 || static_cast<size_t>(column) >= r.cells.size()) return {};
        return r.cells[static_cast<size_t>(column)].substr(0, 511);
    }
    // Takes the sort settings and compareKeys from the tested table, so only the search for the
    // place is modelled independently.
    int insertSorted(const ListViewTable& rules, const std::string& text, RowTag tag,
                     const std::string& key) {
        size_t at = rows.size();
        for (size_t i = 0; i < rows.size(); ++i) {
            // The test is strictly less than, so a key passes its equals and lands after them. If
            // no row is greater, or there are none, the row goes to the end.
            if (rules.compareKeys(key, sortText(rows[i], rules.sortColumn)) < 0) {
                at = i;
                break;
            }
        }
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), Row{{text, "", ""}, tag});
        return static_cast<int>(at);
    }
    // Sorting itself is not modelled. After a sort the reference copies the table's order, and
    // later insertions are checked against that.
    void takeFrom(const ListViewTable& table) {
        rows.clear();
        for (int i = 0; i < table.rowCount(); ++i) {
            rows.push_back(Row{{table.cellText(i, 0), table.cellText(i, 1), table.cellText(i, 2)},
                               table.rowTag(i)});
        }
    }
};

// Random keys, half of them long with shared beginnings (ties at 127 and at 511 characters),
// numbers with signs and blanks, letters in both cases; rows inserted by key, by position,
// deleted, their sort cells changed, the sort settings changed and the rows sorted again.
TEST(ListViewTable, InsertSortedAgreesWithTheWalkFromTheTop) {
    // A fixed seed makes a run repeatable, so the step number in a failure message leads back to
    // the same state.
    std::mt19937 random(11);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    auto key = [&]() -> std::string {
        // Five kinds of key, equally likely: numbers from -1000 to 999, numbers after up to two
        // blanks, strings that differ only in their 128th character, strings that differ only in
        // their 512th, and short mixed strings of zero to five characters.
        switch (below(5)) {
            case 0:
                return std::to_string(static_cast<int>(below(2000)) - 1000);
            case 1:
                return std::string(below(3), ' ') + std::to_string(below(100));
            case 2:
                return std::string(127, 'a') + static_cast<char>('a' + below(3));
            case 3:
                return std::string(511, 'B') + static_cast<char>('a' + below(3));
            default: {
                std::string k;
                for (uint32_t i = 0, n = below(6); i < n; ++i)
                    k += static_cast<char>("aAbBzZ 9-"[below(9)]);
                return k;
            }
        }
    };
    ListViewTable table;
    for (const char* title : {"File", "Size", "Speed"}) table.addColumn(title, 10000);
    ReferenceList reference;
    // Counts up with each insertion and is not reset when the table is emptied, so a tag names one
    // row for the whole run.
    RowTag next = 2;
    for (int step = 0; step < 6000; ++step) {
        const uint32_t rows = static_cast<uint32_t>(table.rowCount());
        // Draws below 77 choose an operation, and the remaining 23 do nothing. With no rows, a
        // draw for deletion falls through to the insertion by position, and one for a cell change
        // to the change of sort settings.
        uint32_t what = below(100);
        if (what < 55) {
            // As search results arrive: by the key of the sort column, its cell filled next.
            std::string k = key();
            // When sorting by column 0 the shown text must be the key itself; otherwise the name
            // is only a label and the key goes into its own column afterwards.
            std::string text = table.sortColumn == 0 ? k : "name" + std::to_string(next);
            int row = table.insertSorted(text, next, k);
            // Comparing the returned row numbers catches a wrong place at the very step that
            // caused it.
            ASSERT_EQ(reference.insertSorted(table, text, next, k), row) << "step " << step;
            if (table.sortColumn != 0) {
                table.setCellText(row, table.sortColumn, k);
                reference.rows[static_cast<size_t>(row)].cells[table.sortColumn] = k;
            }
            ++next;
        } else if (what < 62 && rows > 0) {
            uint32_t row = below(rows);
            table.deleteRow(static_cast<int>(row));
            reference.rows.erase(reference.rows.begin() + row);
        } else if (what < 67) {
            // The range includes the row count itself, so the new row can also go to the end. Such
            // rows ignore the sort order, and later sorted insertions must find the first greater
            // row among them all the same.
            uint32_t row = below(rows + 1);
            table.insertRow(static_cast<int>(row), key(), next);
            reference.rows.insert(
                reference.rows.begin() + row,
                ReferenceList::Row{{table.cellText(static_cast<int>(row), 0), "", ""}, next});
            ++next;
        } else if (what < 72 && rows > 0) {
            uint32_t row = below(rows);
            int column = static_cast<int>(below(3));
            std::string k = key();
            // A changed cell may be the sort cell of its row, which breaks the order; anything the
            // table remembers about sort keys has to follow the change.
            table.setCellText(static_cast<int>(row), column, k);
            reference.rows[row].cells[static_cast<size_t>(column)] = k;
        } else if (what < 75) {
            table.sortColumn = static_cast<int>(below(3));
            table.numericSort = table.sortColumn != 0;
            table.sortDirection = below(2) ? 1 : -1;
            // In about half the cases the settings change without a sort, so later insertions meet
            // rows arranged by other rules. Any shortcut that assumes sorted rows has to notice
            // this.
            if (below(2)) {
                table.sortRows();
                reference.takeFrom(table);
            }
        } else if (what < 76) {
            table.deleteAllRows();
            reference.rows.clear();
        } else if (what < 77) {
            table.sortRows();
            reference.takeFrom(table);
        }
        ASSERT_EQ(table.rowCount(), static_cast<int>(reference.rows.size()));
        // The count is checked after each step, the full contents at every sixteenth step and
        // whenever fewer than 8 rows are left, which keeps the comparison affordable over 6000
        // steps.
        if (step % 16 == 0 || table.rowCount() < 8) {
            for (int i = 0; i < table.rowCount(); ++i) {
                const ReferenceList::Row& r = reference.rows[static_cast<size_t>(i)];
                ASSERT_EQ(table.rowTag(i), r.tag) << "step " << step << " row " << i;
                for (int c = 0; c < 3; ++c) ASSERT_EQ(table.cellText(i, c), r.cells[c]);
            }
        }
    }
}

}  // namespace
}  // namespace tessorin
