// The delta feed of a list view's table: a page that applies what the journal gives since
// its generation has the table's rows, whatever inserts, removals and changes came between;
// a page that missed too much, or one from before a sort, gets the whole table.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TableJournal.h"
#include "ui/ListViewTable.h"

namespace tessorin {
namespace {

using Json = nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

// The journal calls this to write a row. cellsOf reads the same two keys, so change both together.
Json rowJson(const ListViewTable& table, int row) {
    Json cells = Json::array();
    for (int c = 0; c < table.columnCount(); ++c) cells.push_back(table.cellText(row, c));
    return {{"cells", cells}, {"selected", table.isRowSelected(row)}};
}

// Selection goes in as one more text after the cells, so comparing Rows also catches a lost
// selection change.
Rows rowsOf(const ListViewTable& table) {
    Rows rows;
    for (int r = 0; r < table.rowCount(); ++r) {
        rows.push_back({});
        for (int c = 0; c < table.columnCount(); ++c) rows.back().push_back(table.cellText(r, c));
        rows.back().push_back(table.isRowSelected(r) ? "selected" : "");
    }
    return rows;
}

std::vector<std::string> cellsOf(const Json& row) {
    std::vector<std::string> cells = row["cells"].get<std::vector<std::string>>();
    cells.push_back(row["selected"].get<bool>() ? "selected" : "");
    return cells;
}

// What the page does with an answer.
void applyAnswer(Rows& page, const Json& answer) {
    // Here "rows" holds bare row objects; in a delta each entry is a pair of index and row.
    if (answer["reset"].get<bool>()) {
        page.clear();
        for (const Json& row : answer["rows"]) page.push_back(cellsOf(row));
        return;
    }
    // Replay in order: each index counts rows as the earlier ops left them. An insert only makes
    // an empty place, which the rows below fill.
    for (const Json& op : answer["ops"]) {
        const int row = op[1].get<int>();
        if (op[0] == "insert")
            page.insert(page.begin() + row, std::vector<std::string>{});
        else
            page.erase(page.begin() + row);
    }
    // These indexes are positions after the last op, so filling rows any earlier would hit the
    // wrong ones.
    for (const Json& entry : answer["rows"]) page[entry[0].get<size_t>()] = cellsOf(entry[1]);
}

class TableJournalTest : public ::testing::Test {
  protected:
    TableJournalTest() {
        table.addColumn("File", 50000);
        table.addColumn("Size", 50000);
    }
    void insert(int at, int serial) {
        const int row = table.insertRow(at, "file " + std::to_string(serial), 0);
        table.setCellText(row, 1, std::to_string(serial * 7));
    }
    // Declared before the journal, which is built from it and must be destroyed first.
    ListViewTable table;
    web::TableJournal journal{table, rowJson};
};

TEST_F(TableJournalTest, ATableRebuiltFromDeltasEqualsTheTable) {
    // A fixed seed, so a failing round fails again on the next run.
    std::mt19937 random(29);
    Rows page;
    uint64_t generation = 0;
    int serial = 0;
    for (int round = 0; round < 300; ++round) {
        // 0 to 5 steps, so some rounds ask for a delta when nothing has changed.
        const int steps = static_cast<int>(random() % 6);
        for (int step = 0; step < steps; ++step) {
            const int count = table.rowCount();
            const unsigned what = random() % 10;
            // Of ten draws, four insert, two delete, three change a text and one flips a
            // selection. An empty table must insert, which also keeps the `% count` below from
            // dividing by zero.
            if (count == 0 || what < 4) {
                insert(static_cast<int>(random() % (count + 1)), ++serial);
            } else if (what < 6) {
                table.deleteRow(static_cast<int>(random() % count));
            } else if (what < 9) {
                table.setCellText(static_cast<int>(random() % count), 1,
                                  "changed " + std::to_string(++serial));
            } else {
                const int row = static_cast<int>(random() % count);
                table.setRowSelected(row, !table.isRowSelected(row));
            }
        }
        const Json answer = journal.since(generation);
        // Only the first answer is a whole table.
        EXPECT_EQ(answer["reset"].get<bool>(), generation == 0) << round;
        // The page is carried from round to round, not rebuilt, so each delta must fit exactly
        // what the earlier ones left.
        applyAnswer(page, answer);
        generation = answer["generation"].get<uint64_t>();
        ASSERT_EQ(page, rowsOf(table)) << "round " << round;
    }
}

TEST_F(TableJournalTest, OneNewRowIsSentAloneAndAMissedGenerationGetsTheWholeTable) {
    // Enough rows that a whole table could not pass the 2048-byte limit below.
    for (int i = 0; i < 4096; ++i) insert(i, i);
    const uint64_t before = journal.since(0)["generation"].get<uint64_t>();
    // Two changes, the new row and then its Size text, yet a single row entry is expected.
    insert(2000, 5000);
    const Json delta = journal.since(before);
    EXPECT_FALSE(delta["reset"].get<bool>());
    EXPECT_EQ(delta["rows"].size(), 1u);
    EXPECT_LE(delta.dump().size(), 2048u) << "one row arriving";

    struct Case {
        const char* what;
        uint64_t since;
        bool reset;
    };
    const uint64_t now = journal.generation();
    const Case cases[] = {
        {"the present generation", now, false},
        {"a generation this journal never gave", now + 5, true},
        {"none", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(journal.since(c.since)["reset"].get<bool>(), c.reset);
    }
    // A sort moves every row: whoever had a generation before it starts anew.
    table.sortRows();
    // `now` was current until the sort, so only the sort can cause this reset.
    EXPECT_TRUE(journal.since(now)["reset"].get<bool>());
    // So does a page further behind than the journal keeps.
    const uint64_t kept = journal.generation();
    // `<=` makes kMaxKept + 1 changes, one more than is kept. Each text is new, so that none is a
    // change to the same value.
    for (size_t i = 0; i <= web::TableJournal::kMaxKept; ++i)
        table.setCellText(0, 1, "again " + std::to_string(i));
    EXPECT_TRUE(journal.since(kept)["reset"].get<bool>());
    Rows page;
    applyAnswer(page, journal.since(kept));
    // An empty page given the reset answer matches the table, sorted order included.
    EXPECT_EQ(page, rowsOf(table));
}

}  // namespace
}  // namespace tessorin
