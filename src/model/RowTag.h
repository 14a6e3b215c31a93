#pragma once
#include <cstdint>

namespace tessorin {

// A row's tag: chosen by the code that owns the rows. Connection and transfer rows carry the
// object's address; 0 and 1 are markers (ended, waiting for a push); search results carry a
// running number. Pointer-sized, since a tag must be able to hold an address.
using RowTag = std::intptr_t;

// The tag of a row that stands for `object` (a connection or a transfer).
inline RowTag tagOf(const void* object) {
    return reinterpret_cast<RowTag>(object);
}

}  // namespace tessorin
