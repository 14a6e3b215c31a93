#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "peer/Guid.h"

namespace tessorin {

// One hashed table of the GUIDs remembered by every route table of a network, each with the
// table that holds it (its holder number), so that finding which table holds a GUID costs one
// look-up instead of a search of every table. The tables keep it in step themselves. Holds
// only what tables remembered, never their starting placeholders. User-interface thread only.
//
// The entries lie in one array probed in line (at most half full), so a look-up reads one or
// two cache lines and a routed message allocates nothing; an erased entry's successors move
// back into its place, so no search ever walks over tombstones.
class RouteIndex {
  public:
    // `key` makes the hash unpredictable to peers, which choose the GUIDs they send;
    // `firstSlots` (a power of two) is the array's size before it first grows.
    explicit RouteIndex(uint64_t key = 0, size_t firstSlots = 4096);

    void insert(const Guid& guid, uint64_t holder);
    // Forgets one instance of `guid` held by `holder`.
    void erase(const Guid& guid, uint64_t holder);
    // Whether `holder` holds `guid`.
    bool holds(const Guid& guid, uint64_t holder) const;
    // The lowest holder above `above` that holds `guid`; false when there is none.
    bool lowestHolder(const Guid& guid, uint64_t above, uint64_t& holder) const;
    // Both in one look-up: whether `own` holds `guid`, and the lowest holder above `own`
    // (`found` false when there is none).
    void find(const Guid& guid, uint64_t own, bool& ownHolds, bool& found, uint64_t& holder) const;
    size_t size() const { return count_; }

  private:
    struct Slot {
        Guid guid;
        uint64_t hash = 0;
        uint64_t holderPlusOne = 0;  // 0: the slot is free
    };
    uint64_t hashOf(const Guid& guid) const;
    void grow();

    uint64_t key_;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

// The GUIDs of the last N requests seen from one peer (or made by this servent): a ring in the
// order they were remembered, the oldest evicted first. The table is always full: a new table
// holds N placeholders, entry i having i as its first word and zero elsewhere. The ascending
// order is worked out only when asked for (findPosition, sortedAt); a table attached to a
// RouteIndex answers the network's look-ups through it. User-interface thread only.
class RouteTable {
  public:
    // A capacity below 1 is taken as 1. The ring is allocated here, once.
    explicit RouteTable(int32_t capacity);
    // Takes its GUIDs out of the index it is attached to.
    ~RouteTable();
    RouteTable(const RouteTable&) = delete;
    RouteTable& operator=(const RouteTable&) = delete;

    // The index of the entry equal to `guid`, else the number of entries that order before
    // it (capacity() when it orders after all of them).
    int32_t findPosition(const Guid& guid) const;
    bool contains(const Guid& guid) const;
    // Replaces the oldest entry with `guid`. Callers remember only GUIDs that the table does
    // not hold yet.
    void remember(const Guid& guid);

    // Enters the remembered GUIDs into `index` under `holder` and keeps them in step from now
    // on; the table must not be attached already. The index must outlive the table.
    void attach(RouteIndex& index, uint64_t holder);
    uint64_t holder() const { return holder_; }
    // Whether the table still holds `guid` as one of its starting placeholders.
    bool holdsPlaceholder(const Guid& guid) const;

    int32_t capacity() const { return static_cast<int32_t>(ring_.size()); }
    // Entry `index` in ascending order; for tests and views.
    const Guid& sortedAt(int32_t index) const;
    // The slot of the oldest entry, which the next remember overwrites.
    int32_t ringPos() const { return ringPos_; }

    // The order of the table: the four little-endian words compared in turn, each as a signed
    // 32-bit integer. Negative, 0 or positive as `a` orders before, with or after `b`.
    static int compare(const Guid& a, const Guid& b);
    // The placeholder that starts in entry `index`.
    static Guid placeholder(int32_t index);
    // Whether `guid` has a placeholder's form: zero but for a first word below `capacity`.
    static bool placeholderShaped(const Guid& guid, int32_t capacity);

  private:
    // Whether ring slot `slot` holds a remembered GUID rather than its placeholder.
    bool remembered(size_t slot) const { return remembered_ > slot; }
    void sortIfNeeded() const;

    std::vector<Guid> ring_;
    int32_t ringPos_ = 0;
    uint64_t remembered_ = 0;  // GUIDs remembered so far
    RouteIndex* index_ = nullptr;
    uint64_t holder_ = 0;
    // The ring in ascending order, made again when asked for after a change.
    mutable std::vector<Guid> sorted_;
    mutable bool sortedValid_ = false;
};

}  // namespace tessorin
