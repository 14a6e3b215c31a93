/*
 * Keeps recently remembered GUIDs in fixed rings, one per table, and mirrors them in a hash shared
 * by the attached tables. A table's remember() overwrites its ring slot and makes the same swap in
 * the shared index, so both agree after each call. The number of GUIDs remembered so far tells
 * which slots still hold placeholders, and those never enter the index. The sorted copy is
 * separate: a change only marks it stale, and the next ordered look-up rebuilds it.
 */
#include "peer/RouteTable.h"

#include <algorithm>

namespace tessorin {

RouteIndex::RouteIndex(uint64_t key, size_t firstSlots) : key_(key) {
    // The size must be a power of two for the mask to work, so a request for 5 slots gives 8.
    size_t n = 2;
    while (n < firstSlots) n *= 2;
    slots_.resize(n);
    mask_ = n - 1;
}

uint64_t RouteIndex::hashOf(const Guid& guid) const {
    uint64_t low = (static_cast<uint64_t>(guid.word(1)) << 32 | guid.word(0)) ^ key_;
    uint64_t high = static_cast<uint64_t>(guid.word(3)) << 32 | guid.word(2);
    uint64_t h = low * 0x9E3779B97F4A7C15ull ^ (high + key_) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

void RouteIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.holderPlusOne == 0) continue;
        // The stored hash saves hashing the GUID again; with the wider mask, hash 13 moves from
        // slot 5 of 8 to slot 13 of 16.
        size_t i = slot.hash & mask_;
        while (slots_[i].holderPlusOne != 0) i = (i + 1) & mask_;
        slots_[i] = slot;
    }
}

void RouteIndex::insert(const Guid& guid, uint64_t holder) {
    // Keeps at least half the slots free, which is what ends every probe loop here: 8 slots take 4
    // entries, and the fifth doubles them first.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const uint64_t hash = hashOf(guid);
    size_t i = hash & mask_;
    while (slots_[i].holderPlusOne != 0) i = (i + 1) & mask_;
    // The holder is stored plus one so that holder 0 does not look like a free slot.
    slots_[i] = Slot{guid, hash, holder + 1};
    ++count_;
}

void RouteIndex::erase(const Guid& guid, uint64_t holder) {
    size_t i = hashOf(guid) & mask_;
    for (;; i = (i + 1) & mask_) {
        const Slot& slot = slots_[i];
        if (slot.holderPlusOne == 0) return;  // not held
        if (slot.holderPlusOne == holder + 1 && slot.guid == guid) break;
    }
    // Each later entry of the run moves back into the hole unless its own first slot lies
    // after the hole (cyclically up to where it sits): there it is found without passing it.
    for (size_t j = (i + 1) & mask_; slots_[j].holderPlusOne != 0; j = (j + 1) & mask_) {
        const size_t home = slots_[j].hash & mask_;
        // With the hole at 3 and an entry at 5, home 3 moves and home 4 stays. Wrapped, with the
        // hole at 7 and an entry at 1, home 7 moves and home 0 stays.
        const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (!movable) continue;
        slots_[i] = slots_[j];
        i = j;
    }
    slots_[i] = Slot{};
    --count_;
}

void RouteIndex::find(const Guid& guid, uint64_t own, bool& ownHolds, bool& found,
                      uint64_t& holder) const {
    ownHolds = false;
    found = false;
    for (size_t i = hashOf(guid) & mask_; slots_[i].holderPlusOne != 0; i = (i + 1) & mask_) {
        const Slot& slot = slots_[i];
        // The run is walked to its end even after a match, since holders of one GUID lie in no set
        // order: with own 0, meeting 5 and then 2 yields 2.
        if (!(slot.guid == guid)) continue;
        const uint64_t h = slot.holderPlusOne - 1;
        if (h == own) ownHolds = true;
        if (h > own && (!found || h < holder)) {
            holder = h;
            found = true;
        }
    }
}

bool RouteIndex::holds(const Guid& guid, uint64_t holder) const {
    for (size_t i = hashOf(guid) & mask_; slots_[i].holderPlusOne != 0; i = (i + 1) & mask_) {
        if (slots_[i].holderPlusOne == holder + 1 && slots_[i].guid == guid) return true;
    }
    return false;
}

bool RouteIndex::lowestHolder(const Guid& guid, uint64_t above, uint64_t& holder) const {
    bool ownHolds = false, found = false;
    find(guid, above, ownHolds, found, holder);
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

bool RouteTable::holdsPlaceholder(const Guid& guid) const {
    // Placeholder i sits in slot i until the (i + 1)-th GUID is remembered.
    return placeholderShaped(guid, capacity()) && remembered_ <= guid.word(0);
}

int RouteTable::compare(const Guid& a, const Guid& b) {
    for (int i = 0; i < 4; ++i) {
        // Compared as signed, a word of 0xFFFFFFFF counts as -1 and orders before 0.
        int32_t x = static_cast<int32_t>(a.word(i));
        int32_t y = static_cast<int32_t>(b.word(i));
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

void RouteTable::sortIfNeeded() const {
    if (sortedValid_) return;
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
    // The position equals capacity() when every entry orders before the GUID, so it is checked
    // before indexing.
    return pos < capacity() && sorted_[static_cast<size_t>(pos)] == guid;
}

void RouteTable::remember(const Guid& guid) {
    const size_t slot = static_cast<size_t>(ringPos_);
    if (index_ != nullptr) {
        // Must run before the slot is overwritten and the count rises. With capacity 64, the first
        // 64 calls replace placeholders and erase nothing; the 65th finds slot 0 remembered and
        // takes its old GUID out.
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
