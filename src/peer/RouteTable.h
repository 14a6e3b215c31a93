#pragma once
#include <cstdint>
#include <vector>

#include "peer/Guid.h"

namespace tessorin {

// The GUIDs of the last N requests seen from one peer (or made by this servent), held twice:
// in ascending order for the lookup, and in the order they were remembered for the eviction.
// The table is always full: a new table holds N placeholders, entry i having i as its first
// word and zero elsewhere. User-interface thread only.
class RouteTable {
  public:
    // A capacity below 1 is taken as 1. Both arrays are allocated here, once.
    explicit RouteTable(int32_t capacity);

    // The index of the entry equal to `guid`, else the number of entries that order before
    // it (capacity() when it orders after all of them).
    int32_t findPosition(const Guid& guid) const;
    bool contains(const Guid& guid) const;
    // Replaces the oldest entry with `guid`, keeping the order. Callers remember only GUIDs
    // that the table does not hold yet.
    void remember(const Guid& guid);

    int32_t capacity() const { return static_cast<int32_t>(sorted_.size()); }
    // Entry `index` in ascending order; for tests and views.
    const Guid& sortedAt(int32_t index) const { return sorted_[static_cast<size_t>(index)]; }
    // The slot of the oldest entry, which the next remember overwrites.
    int32_t ringPos() const { return ringPos_; }

    // The order of the table: the four little-endian words compared in turn, each as a signed
    // 32-bit integer. Negative, 0 or positive as `a` orders before, with or after `b`.
    static int compare(const Guid& a, const Guid& b);
    // The placeholder that starts in entry `index`.
    static Guid placeholder(int32_t index);

  private:
    std::vector<Guid> sorted_;
    std::vector<Guid> ring_;
    int32_t ringPos_ = 0;
};

}  // namespace tessorin
