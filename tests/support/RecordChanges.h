#pragma once
#include <string>
#include <utility>
#include <vector>

#include "model/RecordList.h"

namespace tessorin::test {

// Every change a list reports, as "inserted 0", "changed 2", "removed 1", "cleared", from its
// creation on.
class RecordChanges {
  public:
    template <typename List>
    explicit RecordChanges(const List& list)
        : subscription_(list.changed().subscribe(
              [this](const RecordChange& change) { log_.push_back(text(change)); })) {}

    // The changes reported since the last call.
    std::vector<std::string> take() { return std::exchange(log_, {}); }

  private:
    static std::string text(const RecordChange& change) {
        switch (change.kind) {
            case RecordChange::Kind::Inserted:
                return "inserted " + std::to_string(change.row);
            case RecordChange::Kind::Changed:
                return "changed " + std::to_string(change.row);
            case RecordChange::Kind::Removed:
                return "removed " + std::to_string(change.row);
            case RecordChange::Kind::Cleared:
                return "cleared";
        }
        return {};
    }

    std::vector<std::string> log_;
    Subscription subscription_;
};

}  // namespace tessorin::test
