#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tessorin {

// A byte as the search folds it when it only needs a candidate: bit 0x20 ignored. Coarser
// than both comparisons of the word rule (bit 0x20 ignored on the first two characters,
// ASCII case folded on the rest), so a text position where a word matches always shows the
// word's loosely folded bytes.
inline unsigned char looseFold(unsigned char c) {
    return static_cast<unsigned char>(c & 0xDF);
}

// Posting lists of the loosely folded three-byte sequences of numbered texts: for every
// sequence, the ascending numbers of the texts that hold it. Texts are added in ascending
// number order, which keeps each list sorted and lets it be stored as small gaps. A word of
// three or more bytes can only match a text that holds every sequence of the word, so the
// lists give candidates that the word rule then checks. User-interface thread only.
class TrigramIndex {
  public:
    // The sequence key of three loosely folded bytes; 21 bits.
    static uint32_t keyOf(unsigned char a, unsigned char b, unsigned char c);

    // Adds every sequence of `text` under `number`, which must be larger than the number of
    // any text added before. The last two bytes are also listed with a 0 after them, which is
    // how the word rule sees the text's end (a blank folds to 0 too), so words of one or two
    // bytes find their candidates as well; a text of fewer than two bytes goes to shortTexts. The
    // sequences wait until flush(), which files a batch list by list (a text at a time would visit
    // thousands of lists per text, each a cache miss).
    void add(uint32_t number, std::string_view text);
    // Files what add() collected into the lists; find() sees only what was flushed.
    void flush();
    // Forgets every text; the next text may have any number.
    void clear();
    // Returns the spare room of the lists to the heap (after a scan, when the index is full).
    void shrink();
    // Bytes the index holds on the heap.
    size_t memoryBytes() const;

    class List;
    // The list of the sequence `key`, or nothing when no text holds it.
    const List* find(uint32_t key) const;
    // The texts of fewer than two bytes (which hold no sequence).
    const List& shortTexts() const { return shortTexts_; }

    // Walks one list in ascending order. Valid while the index is not changed.
    class Cursor {
      public:
        explicit Cursor(const List& list);
        // Moves to the first number at or above `target`; false when there is none.
        inline bool seek(uint32_t target);
        uint32_t value() const { return value_; }
        uint32_t size() const;

      private:
        bool seekAhead(uint32_t target);
        void startBlock(size_t block);
        bool seekBits(uint32_t target);
        const List* list_;
        uint32_t index_ = 0;  // position in a sparse list; the list's size once used up
        uint32_t value_ = 0;  // the number the cursor is at
        size_t offset_ = 0;   // the byte after index_'s gap
    };

    // One sequence's numbers, in one of two forms. A sparse list keeps the first of every
    // block of kBlock whole beside the byte offset of the block, the others as
    // variable-length gaps, so a seek jumps over whole blocks. A dense one (at least one
    // number in kDenseRatio up to its last) is a bitmap of every number up to its last:
    // kDenseRatio / 8 bytes a number when it turns dense, where gaps take about one; a seek or a
    // test is a word or two of bits instead of a run of gaps, and several dense lists intersect 64
    // numbers at a time. A list takes the bitmap form when it grows dense and goes back to gaps
    // when later numbers leave it half as dense again, so it changes form seldom.
    class List {
      public:
        static constexpr uint32_t kBlock = 256;
        static constexpr uint32_t kDenseRatio = 48;
        // Fewer numbers than this stay gaps whatever their density: too few to matter.
        static constexpr uint32_t kDenseMinimum = 256;
        struct Block {
            uint32_t first;
            uint32_t offset;
        };
        void append(uint32_t number);
        uint32_t size() const { return count_; }
        uint32_t last() const { return last_; }
        bool dense() const { return !bits_.empty(); }
        // The dense form's words: bit n % 64 of word n / 64 is set for every number n; empty
        // for a sparse list.
        const std::vector<uint64_t>& bits() const { return bits_; }
        size_t memoryBytes() const {
            return gaps_.capacity() + blocks_.capacity() * sizeof(Block) +
                   bits_.capacity() * sizeof(uint64_t);
        }
        // Also puts a list that has grown less dense than kDenseRatio back into gaps.
        void shrink();

      private:
        friend class Cursor;
        void appendGap(uint32_t number);
        void toBits();
        void toGaps();
        // What every append touches comes first.
        uint32_t count_ = 0;
        uint32_t last_ = 0;
        std::vector<uint8_t> gaps_;
        std::vector<Block> blocks_;
        std::vector<uint64_t> bits_;  // the dense form: bit n % 64 of word n / 64 for n
    };

  private:
    static constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;  // keys have 21 bits
    // The slot of `key` in the open-addressed table: its own or the empty one it would take.
    size_t slotOf(uint32_t key) const;
    void grow();

    // Key to list: a key (or kEmptySlot) and the index of its list in lists_.
    struct Slot {
        uint32_t key;
        uint32_t list;
    };
    std::vector<Slot> slots_;
    List shortTexts_;
    std::vector<uint64_t> pending_;  // key << 32 | number, in the order added
    std::vector<uint64_t> sorting_;  // room for the sort of pending_
    size_t used_ = 0;
    std::vector<List> lists_;
};

// The next number of a sparse list, when it reaches the target and its gap is one byte, is
// taken here without a call: a walk through a list is mostly that.
inline bool TrigramIndex::Cursor::seek(uint32_t target) {
    const List& list = *list_;
    if (value_ >= target) return index_ < list.count_;
    const uint32_t next = index_ + 1;
    if (next < list.count_ && next % List::kBlock != 0 && list.bits_.empty()) {
        const uint8_t gap = list.gaps_[offset_];
        if (gap < 0x80 && value_ + gap >= target) {
            index_ = next;
            ++offset_;
            value_ += gap;
            return true;
        }
    }
    return seekAhead(target);
}

}  // namespace tessorin
