#include "peer/RouteTable.h"

#include <algorithm>

namespace tessorin {

RouteTable::RouteTable(int32_t capacity) {
    size_t n = static_cast<size_t>(std::max<int32_t>(capacity, 1));
    sorted_.resize(n);
    ring_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        sorted_[i] = placeholder(static_cast<int32_t>(i));
        ring_[i] = sorted_[i];
    }
}

Guid RouteTable::placeholder(int32_t index) {
    Guid g;
    g.setWord(0, static_cast<uint32_t>(index));
    return g;
}

int RouteTable::compare(const Guid& a, const Guid& b) {
    for (int i = 0; i < 4; ++i) {
        int32_t x = static_cast<int32_t>(a.word(i));
        int32_t y = static_cast<int32_t>(b.word(i));
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

int32_t RouteTable::findPosition(const Guid& guid) const {
    const int32_t n = capacity();
    // Halving steps from the middle, then a short walk to the exact place. The walk makes the
    // answer exact whatever the steps left over.
    int32_t pos = n / 2;
    int32_t step = n / 4;
    while (step >= 2) {
        int c = compare(sorted_[static_cast<size_t>(pos)], guid);
        if (c == 0) return pos;
        pos += c < 0 ? step : -step;
        step /= 2;
    }
    while (pos > 0 && compare(sorted_[static_cast<size_t>(pos - 1)], guid) >= 0) --pos;
    while (pos < n && compare(sorted_[static_cast<size_t>(pos)], guid) < 0) ++pos;
    return pos;
}

bool RouteTable::contains(const Guid& guid) const {
    int32_t pos = findPosition(guid);
    return pos < capacity() && sorted_[static_cast<size_t>(pos)] == guid;
}

void RouteTable::remember(const Guid& guid) {
    const Guid old = ring_[static_cast<size_t>(ringPos_)];
    int32_t n = findPosition(old);
    int32_t a = findPosition(guid);
    auto base = sorted_.begin();
    if (a < n) {
        // Entries a .. n-1 move one place up over the evicted one.
        std::copy_backward(base + a, base + n, base + n + 1);
    } else if (a > n) {
        // The evicted entry leaves a gap below the new place: entries n+1 .. a-1 move down.
        --a;
        std::copy(base + n + 1, base + a + 1, base + n);
    }
    sorted_[static_cast<size_t>(a)] = guid;
    ring_[static_cast<size_t>(ringPos_)] = guid;
    if (++ringPos_ >= capacity()) ringPos_ = 0;
}

}  // namespace tessorin
