#include "share/TrigramIndex.h"

#include <algorithm>

namespace tessorin {

namespace {

// Seven bits of a loosely folded byte: bit 5 is always clear, bits 7 and 6 move down a place.
uint32_t sevenBits(unsigned char c) {
    unsigned char f = looseFold(c);
    return static_cast<uint32_t>((f & 0x1F) | ((f >> 1) & 0x60));
}

size_t hashOf(uint32_t key) {
    return static_cast<size_t>((key * 0x9E3779B1u) >> 7);
}

}  // namespace

uint32_t TrigramIndex::keyOf(unsigned char a, unsigned char b, unsigned char c) {
    return sevenBits(a) << 14 | sevenBits(b) << 7 | sevenBits(c);
}

void TrigramIndex::List::append(uint32_t number) {
    if (count_ % kBlock == 0) {
        blocks_.push_back(Block{number, static_cast<uint32_t>(gaps_.size())});
    } else {
        uint32_t gap = number - last_;
        while (gap >= 0x80) {
            gaps_.push_back(static_cast<uint8_t>(gap | 0x80));
            gap >>= 7;
        }
        gaps_.push_back(static_cast<uint8_t>(gap));
    }
    last_ = number;
    ++count_;
}

size_t TrigramIndex::slotOf(uint32_t key) const {
    const size_t mask = slots_.size() - 1;
    size_t slot = hashOf(key) & mask;
    while (slots_[slot].key != key && slots_[slot].key != kEmptySlot) slot = (slot + 1) & mask;
    return slot;
}

void TrigramIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{kEmptySlot, 0});
    for (const Slot& s : old) {
        if (s.key != kEmptySlot) slots_[slotOf(s.key)] = s;
    }
}

void TrigramIndex::add(uint32_t number, std::string_view text) {
    if (text.size() < 2) {
        shortTexts_.append(number);
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    uint32_t key = sevenBits(bytes[0]) << 7 | sevenBits(bytes[1]);
    // Every window of three, then the last two bytes with the end (0) after them.
    for (size_t i = 2; i <= text.size(); ++i) {
        key = (key << 7 | (i < text.size() ? sevenBits(bytes[i]) : 0)) & 0x1FFFFF;
        pending_.push_back(static_cast<uint64_t>(key) << 32 | number);
    }
}

void TrigramIndex::flush() {
    if (pending_.empty()) return;
    // Three stable passes of seven key bits each: the numbers stay ascending within a key.
    sorting_.resize(pending_.size());
    for (int shift = 32; shift < 53; shift += 7) {
        size_t counts[129] = {};
        for (uint64_t e : pending_) ++counts[((e >> shift) & 0x7F) + 1];
        for (size_t i = 1; i < 129; ++i) counts[i] += counts[i - 1];
        for (uint64_t e : pending_) sorting_[counts[(e >> shift) & 0x7F]++] = e;
        pending_.swap(sorting_);
    }
    for (size_t i = 0; i < pending_.size();) {
        const uint32_t key = static_cast<uint32_t>(pending_[i] >> 32);
        // At most three quarters full, so a probe ends soon.
        if ((used_ + 1) * 4 > slots_.size() * 3) grow();
        Slot& slot = slots_[slotOf(key)];
        if (slot.key == kEmptySlot) {
            slot = Slot{key, static_cast<uint32_t>(lists_.size())};
            lists_.emplace_back();
            ++used_;
        }
        List& list = lists_[slot.list];
        for (; i < pending_.size() && static_cast<uint32_t>(pending_[i] >> 32) == key; ++i) {
            const uint32_t number = static_cast<uint32_t>(pending_[i]);
            // A sequence that comes back within the same text is listed once.
            if (list.size() != 0 && list.last() == number) continue;
            list.append(number);
        }
    }
    pending_.clear();
}

void TrigramIndex::clear() {
    slots_.clear();
    shortTexts_ = List();
    pending_.clear();
    used_ = 0;
    lists_.clear();
}

void TrigramIndex::shrink() {
    flush();
    std::vector<uint64_t>().swap(pending_);
    std::vector<uint64_t>().swap(sorting_);
    for (List& list : lists_) list.shrink();
    lists_.shrink_to_fit();
}

size_t TrigramIndex::memoryBytes() const {
    size_t bytes = slots_.capacity() * sizeof(Slot) + lists_.capacity() * sizeof(List) +
                   shortTexts_.memoryBytes() +
                   (pending_.capacity() + sorting_.capacity()) * sizeof(uint64_t);
    for (const List& list : lists_) bytes += list.memoryBytes();
    return bytes;
}

const TrigramIndex::List* TrigramIndex::find(uint32_t key) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[slotOf(key)];
    if (slot.key == kEmptySlot) return nullptr;
    return &lists_[slot.list];
}

TrigramIndex::Cursor::Cursor(const List& list) : list_(&list) {
    if (list.count_ != 0) startBlock(0);
}

uint32_t TrigramIndex::Cursor::size() const {
    return list_->count_;
}

void TrigramIndex::Cursor::startBlock(size_t block) {
    index_ = static_cast<uint32_t>(block) * List::kBlock;
    value_ = list_->blocks_[block].first;
    offset_ = list_->blocks_[block].offset;
}

bool TrigramIndex::Cursor::seek(uint32_t target) {
    const List& list = *list_;
    if (index_ >= list.count_) return false;
    if (value_ >= target) return true;
    // Jump to the last block that starts at or below the target, when it lies ahead: gallop
    // from the current block in doubling steps, then halve the last step. A near target costs
    // a probe or two, a far one twice the logarithm of the distance.
    const size_t blocks = list.blocks_.size();
    size_t below = index_ / List::kBlock + 1;  // a block that starts at or below the target
    if (below < blocks && list.blocks_[below].first <= target) {
        size_t step = 1;
        size_t above = below + step;  // the first block known to start above it, or the end
        while (above < blocks && list.blocks_[above].first <= target) {
            below = above;
            step *= 2;
            above = below + step;
        }
        above = std::min(above, blocks);
        auto after =
            std::upper_bound(list.blocks_.begin() + static_cast<std::ptrdiff_t>(below + 1),
                             list.blocks_.begin() + static_cast<std::ptrdiff_t>(above), target,
                             [](uint32_t t, const List::Block& b) { return t < b.first; });
        startBlock(static_cast<size_t>(after - list.blocks_.begin()) - 1);
        if (value_ >= target) return true;
    }
    // Then gap by gap within the block, into the next one if need be.
    while (value_ < target) {
        ++index_;
        if (index_ >= list.count_) return false;
        if (index_ % List::kBlock == 0) {
            startBlock(index_ / List::kBlock);
            continue;
        }
        uint32_t gap = 0;
        int shift = 0;
        uint8_t byte;
        do {
            byte = list.gaps_[offset_++];
            gap |= static_cast<uint32_t>(byte & 0x7F) << shift;
            shift += 7;
        } while (byte & 0x80);
        value_ += gap;
    }
    return true;
}

}  // namespace tessorin
