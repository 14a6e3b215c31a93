/*
 * Records a table's change reports as numbered entries and replays them as a delta. The
 * subscription made in the constructor numbers each report and stores only its kind and row;
 * since() reads row contents from the table when asked, so they are current. Changes that cannot
 * be told row by row empty the journal and move resetAt_ forward.
 */
#include "TableJournal.h"

#include <algorithm>
#include <set>

#include "ui/ListViewTable.h"

namespace tessorin::web {

TableJournal::TableJournal(const ListViewTable& table, RowJson rowJson)
    : table_(table), rowJson_(std::move(rowJson)) {
    subscription_ = table_.changed().subscribe([this](const TableChange& change) {
        ++generation_;
        Op op = Op::Touch;
        switch (change.kind) {
            case TableChange::Kind::RowInserted:
                op = Op::Insert;
                break;
            case TableChange::Kind::RowDeleted:
                op = Op::Remove;
                break;
            case TableChange::Kind::CellChanged:
            case TableChange::Kind::TagChanged:
            case TableChange::Kind::SelectionChanged:
                // A negative row names no single row, so the whole table is resent.
                op = change.row >= 0 ? Op::Touch : Op::Reset;
                break;
            default:
                op = Op::Reset;
        }
        if (op == Op::Reset) {
            resetAt_ = generation_;
            entries_.clear();
            return;
        }
        entries_.push_back(Entry{generation_, op, change.row});
        if (entries_.size() > kMaxKept) {
            // A page this far behind gets the whole table.
            resetAt_ = entries_.front().generation;
            entries_.pop_front();
        }
    });
}

TableJournal::Json TableJournal::since(uint64_t generation) const {
    const int count = table_.rowCount();
    if (generation == 0 || generation > generation_ || generation < resetAt_) {
        Json rows = Json::array();
        for (int r = 0; r < count; ++r) rows.push_back(rowJson_(table_, r));
        return {{"generation", generation_}, {"reset", true}, {"rows", std::move(rows)}};
    }
    // The structural changes in order; the rows touched, followed to their final index.
    Json ops = Json::array();
    std::set<int> touched;
    auto first =
        std::upper_bound(entries_.begin(), entries_.end(), generation,
                         [](uint64_t g, const Entry& entry) { return g < entry.generation; });
    for (auto it = first; it != entries_.end(); ++it) {
        const int row = it->row;
        if (it->op == Op::Touch) {
            touched.insert(row);
            continue;
        }
        // Earlier touched rows shift with each insert or remove. From {3, 5}, an insert at 4 gives
        // {3, 4, 6}; a remove at 3 then drops row 3 and gives {3, 5}.
        std::set<int> moved;
        for (int t : touched) {
            if (it->op == Op::Insert) {
                moved.insert(t >= row ? t + 1 : t);
            } else if (t != row) {
                moved.insert(t > row ? t - 1 : t);
            }
        }
        touched = std::move(moved);
        if (it->op == Op::Insert) touched.insert(row);
        ops.push_back(Json::array({it->op == Op::Insert ? "insert" : "remove", row}));
    }
    Json rows = Json::array();
    for (int r : touched) {
        if (r >= 0 && r < count) rows.push_back(Json::array({r, rowJson_(table_, r)}));
    }
    return {{"generation", generation_},
            {"reset", false},
            {"ops", std::move(ops)},
            {"rows", std::move(rows)}};
}

}  // namespace tessorin::web
