#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "model/RowTag.h"
#include "model/Signal.h"

namespace tessorin {

// What changed in a RecordList: the record at `row` was inserted (its index after the
// insertion), changed, or removed (its index before the removal); or every record went
// (Cleared, row 0).
struct RecordChange {
    enum class Kind : uint8_t { Inserted, Changed, Removed, Cleared };
    Kind kind;
    int row = 0;
};

// What every typed list of the servent shares: its records, top first, and the report of each
// change after it happened, so that whatever shows the records follows them without reading
// them again. A list derives from it and adds the changes its records know. Where used,
// `Record` has a `RowTag tag`. User-interface thread only.
template <typename Record>
class RecordList {
  public:
    RecordList() = default;
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    int size() const { return static_cast<int>(rows_.size()); }
    bool empty() const { return rows_.empty(); }
    const Record& at(int row) const { return rows_[static_cast<size_t>(row)]; }
    const std::vector<Record>& records() const { return rows_; }
    // The first row with the tag, or -1.
    int findByTag(RowTag tag) const {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].tag == tag) return static_cast<int>(i);
        }
        return -1;
    }

    void setTag(int row, RowTag tag) {
        if (!valid(row)) return;
        edit(row).tag = tag;
        report(RecordChange::Kind::Changed, row);
    }
    // Removes the record at `row`, keeping the order of the rest; a row outside does nothing.
    void remove(int row) {
        if (!valid(row)) return;
        rows_.erase(rows_.begin() + row);
        report(RecordChange::Kind::Removed, row);
    }
    void clear() {
        rows_.clear();
        report(RecordChange::Kind::Cleared, 0);
    }

    // Raised after every change.
    const Signal<const RecordChange&>& changed() const { return changed_; }

  protected:
    ~RecordList() = default;
    bool valid(int row) const { return row >= 0 && row < size(); }
    // Inserts before `row` (clamped to 0..size) and reports it; returns its index.
    int insert(int row, Record record) {
        if (row < 0) row = 0;
        if (row > size()) row = size();
        rows_.insert(rows_.begin() + row, std::move(record));
        report(RecordChange::Kind::Inserted, row);
        return row;
    }
    // The record to change in place; the caller reports the change after it (report).
    Record& edit(int row) { return rows_[static_cast<size_t>(row)]; }
    void report(RecordChange::Kind kind, int row) { changed_.notify(RecordChange{kind, row}); }

  private:
    std::vector<Record> rows_;
    Signal<const RecordChange&> changed_;
};

}  // namespace tessorin
