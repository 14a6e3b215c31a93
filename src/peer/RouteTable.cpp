/*
 * Remembers request GUIDs in a fixed ring per table and mirrors them into a shared hashed index,
 * which answers which table holds a GUID. A table writes to the index when it is attached, on each
 * remember and on destruction, so ring and index must change together. Starting placeholders stay
 * out of the index and are recognised by arithmetic instead.
 */
#include "peer/RouteTable.h"

#include <algorithm>

namespace tessorin {

size_t RouteIndex::Hash::operator()(const Guid& guid) const {
    uint64_t low = (static_cast<uint64_t>(guid.word(1)) << 32 | guid.word(0)) ^ key;
    uint64_t high = static_cast<uint64_t>(guid.word(3)) << 32 | guid.word(2);
    uint64_t h = low * 0x9E3779B97F4A7C15ull ^ (high + key) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h ^ (h >> 32));
}

// Removes a single entry, so a GUID entered twice under one holder stays held once. Returning at
// once also avoids stepping an erased iterator.
void RouteIndex::erase(const Guid& guid, uint64_t holder) {
    auto [first, last] = entries_.equal_range(guid);
    for (auto it = first; it != last; ++it) {
        if (it->second == holder) {
            entries_.erase(it);
            return;
        }
    }
}

bool RouteIndex::holds(const Guid& guid, uint64_t holder) const {
    auto [first, last] = entries_.equal_range(guid);
    for (auto it = first; it != last; ++it) {
        if (it->second == holder) return true;
    }
    return false;
}

// Entries of one GUID come in no holder order, so the whole range is scanned. With holders 5, 0
// and 2 and `above` 0, the result is 2; `holder` is left unwritten when nothing qualifies.
bool RouteIndex::lowestHolder(const Guid& guid, uint64_t above, uint64_t& holder) const {
    bool found = false;
    auto [first, last] = entries_.equal_range(guid);
    for (auto it = first; it != last; ++it) {
        if (it->second > above && (!found || it->second < holder)) {
            holder = it->second;
            found = true;
        }
    }
    return found;
}

RouteTable::RouteTable(int32_t capacity) {
    size_t n = static_cast<size_t>(std::max<int32_t>(capacity, 1));
    ring_.resize(n);
    for (size_t i = 0; i < n; ++i) ring_[i] = placeholder(static_cast<int32_t>(i));
}

RouteTable::~RouteTable() {
    if (index_ == nullptr) return;
    for (size_t slot = 0; slot < ring_.size(); ++slot) {
        if (remembered(slot)) index_->erase(ring_[slot], holder_);
    }
}

Guid RouteTable::placeholder(int32_t index) {
    Guid g;
    g.setWord(0, static_cast<uint32_t>(index));
    return g;
}

bool RouteTable::placeholderShaped(const Guid& guid, int32_t capacity) {
    return guid.word(1) == 0 && guid.word(2) == 0 && guid.word(3) == 0 &&
           guid.word(0) < static_cast<uint32_t>(capacity);
}

// After three remembers, placeholder 2 is gone (3 <= 2 fails) and placeholder 3 remains.
bool RouteTable::holdsPlaceholder(const Guid& guid) const {
    // Placeholder i sits in slot i until the (i + 1)-th GUID is remembered.
    return placeholderShaped(guid, capacity()) && remembered_ <= guid.word(0);
}

int RouteTable::compare(const Guid& a, const Guid& b) {
    for (int i = 0; i < 4; ++i) {
        int32_t x = static_cast<int32_t>(a.word(i));
        int32_t y = static_cast<int32_t>(b.word(i));
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

void RouteTable::sortIfNeeded() const {
    if (sortedValid_) return;
    // Sorts a copy, because the ring's slot order decides which entry is evicted next.
    sorted_ = ring_;
    std::sort(sorted_.begin(), sorted_.end(),
              [](const Guid& a, const Guid& b) { return compare(a, b) < 0; });
    sortedValid_ = true;
}

const Guid& RouteTable::sortedAt(int32_t index) const {
    sortIfNeeded();
    return sorted_[static_cast<size_t>(index)];
}

int32_t RouteTable::findPosition(const Guid& guid) const {
    sortIfNeeded();
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), guid,
                               [](const Guid& a, const Guid& b) { return compare(a, b) < 0; });
    return static_cast<int32_t>(at - sorted_.begin());
}

bool RouteTable::contains(const Guid& guid) const {
    int32_t pos = findPosition(guid);
    // The bounds test must come first: a GUID ordering after every entry gives capacity().
    // Placeholders still in the ring count as contained.
    return pos < capacity() && sorted_[static_cast<size_t>(pos)] == guid;
}

void RouteTable::remember(const Guid& guid) {
    const size_t slot = static_cast<size_t>(ringPos_);
    if (index_ != nullptr) {
        // Must run before the slot is overwritten, while it still names the evicted GUID. With
        // capacity 4, the first four calls skip this; the fifth finds 4 > 0 and erases slot 0's
        // GUID.
        if (remembered(slot)) index_->erase(ring_[slot], holder_);
        index_->insert(guid, holder_);
    }
    ring_[slot] = guid;
    ++remembered_;
    sortedValid_ = false;
    if (++ringPos_ >= capacity()) ringPos_ = 0;
}

void RouteTable::attach(RouteIndex& index, uint64_t holder) {
    index_ = &index;
    holder_ = holder;
    for (size_t slot = 0; slot < ring_.size(); ++slot) {
        if (remembered(slot)) index.insert(ring_[slot], holder);
    }
}

}  // namespace tessorin
