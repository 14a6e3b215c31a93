/*
 * Turns texts into three-byte keys and keeps, for each key, an ascending list of text numbers that
 * a cursor can search forward. Sequences collect in a pending buffer; flushing sorts them by key,
 * finds or creates each key's list through a hash table, and appends the numbers. A list switches
 * between gap bytes and a bitmap as its density changes, and the cursor reads either form. Numbers
 * must rise across flushes as well as within one, because lists only grow at the end.
 */
#include "share/TrigramIndex.h"

#include <algorithm>

namespace tessorin {

namespace {

// Seven bits of a loosely folded byte: bit 5 is always clear, bits 7 and 6 move down a place.
uint32_t sevenBits(unsigned char c) {
    // 'a' (0x61) and 'A' (0x41) both fold to 0x41 and give 0x21; a blank gives 0, the same as the
    // text's end.
    unsigned char f = looseFold(c);
    return static_cast<uint32_t>((f & 0x1F) | ((f >> 1) & 0x60));
}

size_t hashOf(uint32_t key) {
    // The product wraps at 32 bits. Its lowest bits depend only on the key's lowest bits, so seven
    // are dropped before slotOf masks the rest.
    return static_cast<size_t>((key * 0x9E3779B1u) >> 7);
}

}  // namespace

uint32_t TrigramIndex::keyOf(unsigned char a, unsigned char b, unsigned char c) {
    return sevenBits(a) << 14 | sevenBits(b) << 7 | sevenBits(c);
}

void TrigramIndex::List::appendGap(uint32_t number) {
    // The first number of a block is held whole in blocks_ and writes no gap byte, so the stored
    // offset is where the second number's gap begins.
    if (count_ % kBlock == 0) {
        blocks_.push_back(Block{number, static_cast<uint32_t>(gaps_.size())});
    } else {
        uint32_t gap = number - last_;
        // Seven bits a byte, lowest first, with the top bit set while more follow: a gap of 300
        // becomes 0xAC, 0x02.
        while (gap >= 0x80) {
            gaps_.push_back(static_cast<uint8_t>(gap | 0x80));
            gap >>= 7;
        }
        gaps_.push_back(static_cast<uint8_t>(gap));
    }
    last_ = number;
    ++count_;
}

void TrigramIndex::List::append(uint32_t number) {
    // Widened before adding one, so the largest 32-bit number does not wrap to a range of 0.
    const uint64_t range = uint64_t{number} + 1;
    if (bits_.empty()) {
        appendGap(number);
        // With 256 numbers the list turns into a bitmap if the last is at most 12287, since 256 *
        // 48 = 12288.
        if (count_ >= kDenseMinimum && uint64_t{count_} * kDenseRatio >= range) toBits();
        return;
    }
    // Tested before the bitmap is enlarged, so one distant number cannot make it huge. The factor
    // of two keeps a list near the limit from flipping back and forth.
    if (uint64_t{count_ + 1} * kDenseRatio * 2 < range) {
        toGaps();
        appendGap(number);
        return;
    }
    const size_t word = number / 64;
    if (word >= bits_.size()) bits_.resize(word + 1, 0);
    bits_[word] |= uint64_t{1} << (number % 64);
    last_ = number;
    ++count_;
}

void TrigramIndex::List::shrink() {
    // Stricter than append: 256 numbers reaching up to 20000 may stay a bitmap while growing, but
    // become gaps here.
    if (!bits_.empty() && uint64_t{count_} * kDenseRatio < uint64_t{last_} + 1) toGaps();
    gaps_.shrink_to_fit();
    blocks_.shrink_to_fit();
    bits_.shrink_to_fit();
}

void TrigramIndex::List::toBits() {
    std::vector<uint64_t> bits(last_ / 64 + 1, 0);
    // The cursor picks its form by whether bits_ is empty, so the bitmap is built aside and
    // installed only after the gaps have been read.
    Cursor cursor(*this);
    for (uint32_t target = 0; cursor.seek(target); target = cursor.value() + 1) {
        bits[cursor.value() / 64] |= uint64_t{1} << (cursor.value() % 64);
        // Without this stop, a last number of 0xFFFFFFFF would wrap the next target to 0 and the
        // loop would never end.
        if (cursor.value() == last_) break;
    }
    bits_ = std::move(bits);
    std::vector<uint8_t>().swap(gaps_);
    std::vector<Block>().swap(blocks_);
}

void TrigramIndex::List::toGaps() {
    std::vector<uint64_t> bits = std::move(bits_);
    bits_.clear();
    const uint32_t count = count_;
    // appendGap counts from zero again, so the first number opens a new block and count_ is
    // rebuilt on the way.
    count_ = 0;
    last_ = 0;
    gaps_.reserve(count);
    blocks_.reserve(count / kBlock + 1);
    for (size_t w = 0; w < bits.size(); ++w) {
        for (uint64_t word = bits[w]; word != 0; word &= word - 1) {
            appendGap(static_cast<uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(word))));
        }
    }
}

size_t TrigramIndex::slotOf(uint32_t key) const {
    // The mask works because the table size is a power of two. The table must be non-empty and
    // hold a free slot, or the probe would not end.
    const size_t mask = slots_.size() - 1;
    size_t slot = hashOf(key) & mask;
    while (slots_[slot].key != key && slots_[slot].key != kEmptySlot) slot = (slot + 1) & mask;
    return slot;
}

void TrigramIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{kEmptySlot, 0});
    for (const Slot& s : old) {
        // Only the slots move; the list indices in them stay valid because lists_ is untouched.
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
        // The mask drops the oldest of the three bytes. "cat" yields the keys of c-a-t and
        // a-t-end.
        key = (key << 7 | (i < text.size() ? sevenBits(bytes[i]) : 0)) & 0x1FFFFF;
        pending_.push_back(static_cast<uint64_t>(key) << 32 | number);
    }
}

void TrigramIndex::flush() {
    if (pending_.empty()) return;
    // Three stable passes of seven key bits each: the numbers stay ascending within a key.
    sorting_.resize(pending_.size());
    // Shifts 32, 39 and 46 cover the 21 key bits, lowest digit first. The numbers need no pass, as
    // they were added in ascending order.
    for (int shift = 32; shift < 53; shift += 7) {
        size_t counts[129] = {};
        // Counting one place higher makes counts[d], after the running sum, the position where
        // digit d starts.
        for (uint64_t e : pending_) ++counts[((e >> shift) & 0x7F) + 1];
        for (size_t i = 1; i < 129; ++i) counts[i] += counts[i - 1];
        for (uint64_t e : pending_) sorting_[counts[(e >> shift) & 0x7F]++] = e;
        pending_.swap(sorting_);
    }
    for (size_t i = 0; i < pending_.size();) {
        const uint32_t key = static_cast<uint32_t>(pending_[i] >> 32);
        // At most three quarters full, so a probe ends soon.
        if ((used_ + 1) * 4 > slots_.size() * 3) grow();
        // Taken after grow(), which replaces the table and would leave an earlier reference
        // dangling.
        Slot& slot = slots_[slotOf(key)];
        if (slot.key == kEmptySlot) {
            slot = Slot{key, static_cast<uint32_t>(lists_.size())};
            lists_.emplace_back();
            ++used_;
        }
        List& list = lists_[slot.list];
        for (; i < pending_.size() && static_cast<uint32_t>(pending_[i] >> 32) == key; ++i) {
            // The size test below matters for number 0: an empty list also reports 0 as its last
            // number and would otherwise skip it.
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
    // Must come first, since releasing the pending buffer would lose sequences not yet filed.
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
    // Before the first flush there is no table, and slotOf would index into nothing.
    if (slots_.empty()) return nullptr;
    const Slot& slot = slots_[slotOf(key)];
    if (slot.key == kEmptySlot) return nullptr;
    return &lists_[slot.list];
}

TrigramIndex::Cursor::Cursor(const List& list) : list_(&list) {
    // Index and count are then both 0, which seek already reads as used up.
    if (list.count_ == 0) return;
    if (list.bits_.empty()) {
        startBlock(0);
    } else {
        seekBits(0);
    }
}

uint32_t TrigramIndex::Cursor::size() const {
    return list_->count_;
}

void TrigramIndex::Cursor::startBlock(size_t block) {
    index_ = static_cast<uint32_t>(block) * List::kBlock;
    value_ = list_->blocks_[block].first;
    offset_ = list_->blocks_[block].offset;
}

bool TrigramIndex::Cursor::seekBits(uint32_t target) {
    const std::vector<uint64_t>& bits = list_->bits_;
    size_t word = target / 64;
    if (word >= bits.size()) {
        index_ = list_->count_;
        return false;
    }
    // Clears the bits below the target: for 70, bits 0 to 5 of word 1, which stand for 64 to 69.
    uint64_t w = bits[word] & (~uint64_t{0} << (target % 64));
    while (w == 0) {
        if (++word == bits.size()) {
            index_ = list_->count_;
            return false;
        }
        w = bits[word];
    }
    value_ = static_cast<uint32_t>(word * 64 + static_cast<unsigned>(__builtin_ctzll(w)));
    return true;
}

bool TrigramIndex::Cursor::seekAhead(uint32_t target) {
    const List& list = *list_;
    if (index_ >= list.count_) return false;
    if (value_ >= target) return true;
    if (!list.bits_.empty()) return seekBits(target);
    // Jump to the last block that starts at or below the target, when it lies ahead: gallop
    // from the current block in doubling steps, then halve the last step. A near target costs
    // a probe or two, a far one twice the logarithm of the distance.
    const size_t blocks = list.blocks_.size();
    // From block 0 to a target in block 6 of a long list, the gallop probes 1, 2, 4 and 8, then
    // the binary search settles among 5 to 7.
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
    // Then gap by gap within the block, into the next one if need be. The position is kept
    // in locals: stored through `this`, every byte read of the gaps would force it back to
    // memory.
    const uint8_t* gaps = list.gaps_.data();
    uint32_t index = index_;
    uint32_t value = value_;
    size_t offset = offset_;
    for (;;) {
        // The walk stops at the block's end because the next block's first number has no gap to
        // read.
        const uint32_t end = static_cast<uint32_t>(
            std::min<uint64_t>(list.count_, (index / List::kBlock + 1) * uint64_t{List::kBlock}));
        while (value < target && index + 1 < end) {
            ++index;
            uint8_t byte = gaps[offset++];
            uint32_t gap = byte;
            if (byte & 0x80) {
                gap = byte & 0x7F;
                int shift = 7;
                do {
                    byte = gaps[offset++];
                    gap |= static_cast<uint32_t>(byte & 0x7F) << shift;
                    shift += 7;
                } while (byte & 0x80);
            }
            value += gap;
        }
        if (value >= target) break;
        if (end >= list.count_) {
            index_ = list.count_;
            return false;
        }
        // Reached when the target lies between this block's last number and the next block's
        // first, which then ends the search.
        index = end;
        value = list.blocks_[end / List::kBlock].first;
        offset = list.blocks_[end / List::kBlock].offset;
    }
    index_ = index;
    value_ = value;
    offset_ = offset;
    return true;
}

}  // namespace tessorin
