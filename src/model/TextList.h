#pragma once
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string>
#include <utility>

#include "model/Signal.h"

namespace tessorin {

// What changed in a TextList: one text inserted at or removed from `index` (its place
// before the removal), or every text replaced at once (Reset, index 0).
struct TextListChange {
    enum class Kind : uint8_t { Inserted, Removed, Reset };
    Kind kind;
    size_t index;
};

// An ordered list of texts owned by the core (the host catcher's entries, the searches the
// monitor saw), which says after each change what changed, so that the list boxes showing it
// need never read it again on their own. User-interface thread only.
class TextList {
  public:
    using const_iterator = std::deque<std::string>::const_iterator;

    TextList() = default;
    TextList(std::initializer_list<std::string> texts) : texts_(texts) {}
    // Replaces every text (one Reset); the subscribers stay.
    TextList& operator=(std::initializer_list<std::string> texts) {
        assign(std::deque<std::string>(texts));
        return *this;
    }
    void assign(std::deque<std::string> texts) {
        texts_ = std::move(texts);
        changed_.notify(TextListChange{TextListChange::Kind::Reset, 0});
    }
    const std::deque<std::string>& texts() const { return texts_; }

    size_t size() const { return texts_.size(); }
    bool empty() const { return texts_.empty(); }
    // The text at `index` (0 first); the index must be below size().
    const std::string& operator[](size_t index) const { return texts_[index]; }
    const std::string& front() const { return texts_.front(); }
    const std::string& back() const { return texts_.back(); }
    const_iterator begin() const { return texts_.begin(); }
    const_iterator end() const { return texts_.end(); }
    bool operator==(const TextList& other) const { return texts_ == other.texts_; }

    // Inserts before `index` (clamped to size()).
    void insert(size_t index, std::string text) {
        if (index > texts_.size()) index = texts_.size();
        texts_.insert(texts_.begin() + static_cast<std::ptrdiff_t>(index), std::move(text));
        changed_.notify(TextListChange{TextListChange::Kind::Inserted, index});
    }
    void pushFront(std::string text) { insert(0, std::move(text)); }
    void pushBack(std::string text) { insert(texts_.size(), std::move(text)); }
    // Removes the text at `index`, keeping the order of the rest; an index outside does nothing.
    void remove(size_t index) {
        if (index >= texts_.size()) return;
        texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(index));
        changed_.notify(TextListChange{TextListChange::Kind::Removed, index});
    }
    void popBack() {
        if (!texts_.empty()) remove(texts_.size() - 1);
    }
    // Removes every text (one Reset, also when it was empty).
    void clear() {
        texts_.clear();
        changed_.notify(TextListChange{TextListChange::Kind::Reset, 0});
    }

    // Raised after every change.
    const Signal<const TextListChange&>& changed() const { return changed_; }

  private:
    std::deque<std::string> texts_;
    Signal<const TextListChange&> changed_;
};

}  // namespace tessorin
