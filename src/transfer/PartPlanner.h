#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tessorin {

// A stretch of a file, [begin, end).
struct ByteRange {
    int64_t begin = 0;
    int64_t end = 0;

    int64_t length() const { return end - begin; }
    bool operator==(const ByteRange&) const = default;
};

// Which source of a download fetches which part of its file, for a download from several
// sources at once. Each source is asked with an ordinary request carrying an open range
// ("Range: bytes=START-"); the downloader closes the connection once the source reached the end
// of its part, so a source serves the part without knowing it is one.
//
// A part after the start of the file is asked from `overlap` bytes before its first byte. Those
// bytes are not written: once the file holds them (from the source of the part before), they
// are compared byte for byte, and a source whose bytes disagree is dropped and its part fetched
// again from another. The file is whole (`complete`) only when every byte of its size is held
// and every part agreed with the one before it.
//
// Parts are handed out so that a newcomer takes the largest stretch nobody fetches, or else the
// upper share of the largest part still being fetched (in proportion to the two sources' rates,
// so both end together); one much faster than a part's source takes over the whole rest of it.
// While others run at known rates, a newcomer takes of a free stretch only its share by rate of
// all that is left, so that a part given back (a source that failed) is shared out in one go
// among the sources that end theirs, each ending with the others. A source that reaches the end
// of its part where the free bytes begin reads on (its reply is open-ended) instead of asking
// again.
// A source that fails, stalls or refuses gives its part back and is asked again after a delay
// that doubles with each failure in a row; one that answers a range with the whole file is used
// only from the start of the file, else dropped.
//
// Pure bookkeeping: the planner reads the file's bytes back through `ReadBack` for the
// comparison and does nothing else of its own. User-interface thread only.
class PartPlanner {
  public:
    using SourceId = int32_t;
    // The owner of bytes held from before (a partial file, a part map): none of the sources.
    static constexpr SourceId kEarlier = -1;

    struct Options {
        int32_t maxSources = 4;             // sources fetching at once
        int32_t overlap = 4096;             // bytes a part's request begins before the part
        int64_t minPart = 16 * 1024;        // the least a split leaves on either side
        uint32_t stallMs = 60'000;          // a running source with no byte for this long fails
        uint32_t retryMs = 5'000;           // the delay after a first failure; doubles after each
        uint32_t retryMaxMs = 10 * 60'000;  // the longest delay
    };

    enum class State {
        Idle,     // no part; gets one at the next plan()
        Running,  // fetching its part
        Waiting,  // failed: asked again once its delay is over
        Dropped,  // never asked again (see DropReason)
    };
    enum class DropReason {
        None,
        Disagreed,  // its bytes disagreed with another source's
        NoRange,    // it answered a range with the whole file and nothing at the start is left
    };

    // A request to send: the source asks for the file from `from` ("Range: bytes=from-", no
    // range header when 0).
    struct Request {
        SourceId source = 0;
        int64_t from = 0;
        bool operator==(const Request&) const = default;
    };

    // Where a running source's next bytes go.
    struct Target {
        bool overlap = false;  // the bytes are compared, not written
        int64_t offset = 0;    // file offset of the next byte
        int64_t length = 0;    // bytes it may still deliver there; 0: its part is done
    };

    // Fills `out` with the file's bytes at `offset`; false when they cannot be read.
    using ReadBack = std::function<bool(int64_t offset, std::span<uint8_t> out)>;

    PartPlanner(int64_t fileSize, Options options, ReadBack readBack);

    SourceId addSource();
    // Bytes already held, written by no source here (a partial file, a part map): they count as
    // agreed, except the first `overlap` bytes of a stretch after a gap, which are fetched again
    // with the gap and compared with the copy kept of them. Before the first plan().
    void restore(const std::vector<ByteRange>& held);

    // Fails the running sources that received nothing for `stallMs`, then hands out parts to
    // the idle sources and those whose delay is over, while fewer than `maxSources` run.
    // Returns the requests to send now, in the order the sources were added.
    std::vector<Request> plan(uint32_t now);

    // Where the source's next bytes go. Only for a running source.
    Target target(SourceId source) const;
    // The source's overlap bytes (at most target().length of them).
    void compared(SourceId source, std::span<const uint8_t> bytes, uint32_t now);
    // The source's next `length` bytes are about to be written at target().offset. True when
    // they go over bytes held from before that vouchedRanges() still counts, kept for a
    // comparison: from now on it counts them no more, and a part map must be saved before the
    // write.
    bool beforeWrite(SourceId source, int64_t length);
    // The source's bytes were written at target().offset (at most target().length of them).
    // May end parts of this or other sources: see state().
    void written(SourceId source, int64_t length, uint32_t now);
    // The source answered its range request with the whole file: its bytes begin at the file's
    // first byte. True when it may go on from there (its part is now the start of the file);
    // false when it is dropped.
    bool wholeFileReply(SourceId source);

    enum class Outcome {
        Finished,  // the part is done and the connection was closed
        Failed,    // refused, busy, not found, closed early, an error
        Stalled,   // the downloader gave up waiting
    };
    // The source's connection ended; its part (what it did not write) goes back to the pool.
    void ended(SourceId source, Outcome outcome, uint32_t now);

    State state(SourceId source) const { return sources_[index(source)].state; }
    DropReason dropReason(SourceId source) const { return sources_[index(source)].dropped; }
    // Bytes per second the source moved in its current or last part; 0 before any time passed.
    int64_t rate(SourceId source, uint32_t now) const;
    int32_t runningCount() const;
    size_t sourceCount() const { return sources_.size(); }

    // Every byte of the file is held and every part agreed with the one before it.
    bool complete() const;
    // Bytes held (agreed or still to be compared).
    int64_t heldBytes() const;
    // The stretches held that agreed with what comes before them (or start the file), merged.
    std::vector<ByteRange> agreedRanges() const;
    // Of those, the stretches from bytes held from before and from sources whose bytes agreed
    // with another's at least once, merged: what a part map may record. A source that starts
    // the file agrees with nothing by starting it, so its bytes wait until another source's
    // part compares equal with them; until then they may still prove wrong.
    std::vector<ByteRange> vouchedRanges() const;
    int64_t fileSize() const { return size_; }

  private:
    // Bytes held from one source, in order, with the bytes that source sent before them.
    struct Segment {
        int64_t begin = 0;
        int64_t end = 0;
        SourceId owner = kEarlier;
        bool agreed = false;          // the bytes before it compared equal (or it starts the file)
        std::vector<uint8_t> before;  // the owner's bytes [begin - before.size(), begin)
        // Held from before: a part was written over the bytes kept in `before` on the disk.
        bool keptOverwritten = false;
    };
    struct Source {
        State state = State::Idle;
        DropReason dropped = DropReason::None;
        bool wholeFileOnly = false;  // answers a range with the whole file
        int32_t failures = 0;        // in a row
        uint32_t retryAt = 0;
        // The running part.
        int64_t from = 0;   // where its request began
        int64_t start = 0;  // the part's first byte
        int64_t end = 0;    // one past its last byte; lowered when another source takes over
        int64_t pos = 0;    // the next byte to write
        std::vector<uint8_t> before;
        uint32_t startedAt = 0;
        uint32_t lastByteAt = 0;
        int64_t moved = 0;     // bytes received in this part
        int64_t lastRate = 0;  // bytes per second over its last part that moved any
        // The source whose bytes it disagreed with (it is asked again if that one proves bad).
        std::optional<SourceId> disagreedWith;
        // A source whose bytes disagreed with this one's, while nobody else confirmed either.
        std::optional<SourceId> doubtedBy;
        // Its bytes compared equal with another source's, or with bytes held from before.
        bool vouched = false;
    };
    struct Offer {
        int64_t start = 0;
        int64_t end = 0;
        std::optional<SourceId> splits;  // the running source whose part is cut
    };

    size_t index(SourceId source) const { return static_cast<size_t>(source); }
    // The stretches neither held nor being fetched.
    std::vector<ByteRange> freeRanges() const;
    std::optional<Offer> bestOffer(SourceId source, uint32_t now) const;
    // A running source's rate as its part shows it, or its last part's while the part is new.
    int64_t expectedRate(SourceId source, uint32_t now) const;
    // Where the newcomer's part of the free `range` ends: the whole range, or while other
    // sources run at known rates, the share that ends with them (the rest stays free).
    int64_t shareOfFree(SourceId source, const ByteRange& range, int64_t newRate, int64_t freeBytes,
                        uint32_t now) const;
    void start(SourceId source, const Offer& offer, uint32_t now);
    void stopRunning(Source& source);
    // A running source at the end of its part whose next bytes nobody holds or fetches goes
    // on reading them, its share of what is free: one whose bytes another source agreed with,
    // or the only one left to fetch them.
    void readOn(SourceId source, uint32_t now);
    // Compares every part whose bytes before it are now held; settles disagreements.
    void compareReady();
    // Forgets what `owner` wrote: its segments go back to the pool and the parts compared with
    // them are compared again.
    void discard(SourceId owner);
    void drop(SourceId source, DropReason reason);
    Segment* segmentOf(SourceId source);

    int64_t size_;
    Options options_;
    ReadBack readBack_;
    std::vector<Source> sources_;
    std::vector<Segment> segments_;  // sorted by begin, never overlapping
    std::vector<ByteRange> mergedRanges(bool vouchedOnly) const;
    // A source whose bytes disagreed with the bytes held from before.
    std::optional<SourceId> earlierDoubtedBy_;
};

}  // namespace tessorin
