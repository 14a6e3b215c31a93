#include "transfer/PartPlanner.h"

#include <algorithm>
#include <cstring>

namespace tessorin {

namespace {

// `later` comes at or after `earlier` on a wrapping tick count.
bool reached(uint32_t now, uint32_t when) {
    return static_cast<int32_t>(now - when) >= 0;
}

bool intersects(const ByteRange& a, const ByteRange& b) {
    return a.begin < b.end && b.begin < a.end;
}

}  // namespace

PartPlanner::PartPlanner(int64_t fileSize, Options options, ReadBack readBack)
    : size_(std::max<int64_t>(0, fileSize)), options_(options), readBack_(std::move(readBack)) {
    options_.maxSources = std::max<int32_t>(1, options_.maxSources);
    options_.overlap = std::max<int32_t>(0, options_.overlap);
    options_.minPart = std::max<int64_t>({1, options_.minPart, int64_t{options_.overlap}});
}

PartPlanner::SourceId PartPlanner::addSource() {
    sources_.emplace_back();
    return static_cast<SourceId>(sources_.size() - 1);
}

void PartPlanner::restore(const std::vector<ByteRange>& held) {
    std::vector<ByteRange> ranges;
    for (ByteRange range : held) {
        range.begin = std::max<int64_t>(0, range.begin);
        range.end = std::min(size_, range.end);
        if (range.end > range.begin) ranges.push_back(range);
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    segments_.clear();
    for (const ByteRange& range : ranges) {
        if (!segments_.empty() && range.begin <= segments_.back().end) {
            segments_.back().end = std::max(segments_.back().end, range.end);
            continue;
        }
        Segment segment;
        segment.begin = range.begin;
        segment.end = range.end;
        segment.owner = kEarlier;
        segment.agreed = true;
        segments_.push_back(std::move(segment));
    }
    // The part that fills the gap before a stretch held from before ends where that stretch
    // begins, and nothing after it would be compared with it: the stretch's first `overlap`
    // bytes are fetched again with the gap and compared with the copy kept here, as a part's
    // first bytes are compared with the part before it. A stretch too short for it, or whose
    // bytes cannot be read back, is fetched again whole.
    const auto overlap = static_cast<int64_t>(std::max(0, options_.overlap));
    std::erase_if(segments_, [&](Segment& segment) {
        if (segment.begin == 0 || overlap == 0) return false;
        if (segment.end - segment.begin <= overlap) return true;
        segment.before.resize(static_cast<size_t>(overlap));
        if (!readBack_ || !readBack_(segment.begin, segment.before)) return true;
        segment.begin += overlap;
        segment.agreed = false;
        return false;
    });
}

int32_t PartPlanner::runningCount() const {
    return static_cast<int32_t>(
        std::count_if(sources_.begin(), sources_.end(),
                      [](const Source& s) { return s.state == State::Running; }));
}

std::vector<ByteRange> PartPlanner::freeRanges() const {
    std::vector<ByteRange> taken;
    for (const Segment& segment : segments_) taken.push_back({segment.begin, segment.end});
    for (const Source& source : sources_) {
        if (source.state == State::Running && source.end > source.pos)
            taken.push_back({source.pos, source.end});
    }
    std::sort(taken.begin(), taken.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    std::vector<ByteRange> free;
    int64_t at = 0;
    for (const ByteRange& range : taken) {
        if (range.begin > at) free.push_back({at, range.begin});
        at = std::max(at, range.end);
    }
    if (at < size_) free.push_back({at, size_});
    return free;
}

int64_t PartPlanner::rate(SourceId id, uint32_t now) const {
    const Source& source = sources_[index(id)];
    uint32_t elapsed = now - source.startedAt;
    if (elapsed == 0 || (source.state != State::Running && source.moved == 0)) return 0;
    return source.moved * 1000 / elapsed;
}

int64_t PartPlanner::expectedRate(SourceId id, uint32_t now) const {
    const Source& source = sources_[index(id)];
    // A part just begun has not shown its rate yet (its time includes the connection's).
    if (source.lastRate > 0 && now - source.startedAt < 1000) return source.lastRate;
    return rate(id, now);
}

int64_t PartPlanner::shareOfFree(SourceId id, const ByteRange& range, int64_t newRate,
                                 int64_t freeBytes, uint32_t now) const {
    if (newRate <= 0) return range.end;
    // The bytes left to fetch, free or still to come from the running sources, over all their
    // rates and the newcomer's: the newcomer takes what it fetches in that time, so that the
    // sources that take the rest of the free bytes as they end their parts end together.
    // Sources without a part that ran before count with their last rate: several that end
    // their parts in one tick take their shares one after the other.
    int64_t work = freeBytes;
    int64_t rates = newRate;
    int32_t sharing = 1;
    for (size_t i = 0; i < sources_.size(); ++i) {
        const Source& other = sources_[i];
        if (other.state != State::Running || i == index(id)) continue;
        const int64_t otherRate = expectedRate(static_cast<SourceId>(i), now);
        if (otherRate <= 0) return range.end;  // unknown: nothing to share by
        work += std::max<int64_t>(0, other.end - other.pos);
        rates += otherRate;
        ++sharing;
    }
    for (size_t i = 0; i < sources_.size() && sharing < options_.maxSources; ++i) {
        const Source& other = sources_[i];
        if (other.state != State::Idle || other.lastRate <= 0 || i == index(id)) continue;
        rates += other.lastRate;
        ++sharing;
    }
    const auto fetched = static_cast<int64_t>(
        static_cast<double>(work) * static_cast<double>(newRate) / static_cast<double>(rates));
    const int64_t share = std::max(options_.minPart, fetched);
    return share + options_.minPart > range.length() ? range.end : range.begin + share;
}

std::optional<PartPlanner::Offer> PartPlanner::bestOffer(SourceId id, uint32_t now) const {
    const Source& newcomer = sources_[index(id)];
    std::optional<Offer> best;
    auto consider = [&best](const Offer& offer) {
        if (!best || offer.end - offer.start > best->end - best->start) best = offer;
    };
    // The newcomer's rate as its last part measured it; unknown for a source never used.
    const int64_t newRate = newcomer.moved > 0 ? rate(id, newcomer.lastByteAt) : 0;
    const std::vector<ByteRange> free = freeRanges();
    int64_t freeBytes = 0;
    for (const ByteRange& range : free) freeBytes += range.length();
    for (const ByteRange& range : free) {
        if (newcomer.wholeFileOnly && range.begin != 0) continue;
        const int64_t end =
            newcomer.wholeFileOnly ? range.end : shareOfFree(id, range, newRate, freeBytes, now);
        consider({range.begin, end, std::nullopt});
    }
    // A source that sends the whole file whatever is asked can only start the file.
    if (newcomer.wholeFileOnly) return best;

    for (size_t i = 0; i < sources_.size(); ++i) {
        const Source& other = sources_[i];
        if (other.state != State::Running || i == index(id)) continue;
        const int64_t rest = other.end - other.pos;
        if (rest <= 0) continue;
        const int64_t oldRate = rate(static_cast<SourceId>(i), now);
        // The newcomer's share, so that both would end together; halves when a rate is unknown.
        int64_t share =
            newRate > 0 && oldRate > 0 ? rest * newRate / (newRate + oldRate) : rest / 2;
        if (share >= options_.minPart && rest - share >= options_.minPart) {
            consider({other.end - share, other.end, static_cast<SourceId>(i)});
        } else if (newRate > 0 && newRate >= 2 * oldRate && now - other.startedAt >= 1000) {
            // Too little to split, and the newcomer would fetch it at least twice as fast.
            consider({other.pos, other.end, static_cast<SourceId>(i)});
        }
    }
    return best;
}

void PartPlanner::start(SourceId id, const Offer& offer, uint32_t now) {
    if (offer.splits) sources_[index(*offer.splits)].end = offer.start;
    Source& source = sources_[index(id)];
    source.state = State::Running;
    source.start = offer.start;
    source.end = offer.end;
    source.pos = offer.start;
    source.from = source.wholeFileOnly ? 0 : std::max<int64_t>(0, offer.start - options_.overlap);
    source.before.clear();
    source.before.reserve(static_cast<size_t>(source.start - source.from));
    source.startedAt = now;
    source.lastByteAt = now;
    source.moved = 0;
}

std::vector<PartPlanner::Request> PartPlanner::plan(uint32_t now) {
    for (size_t i = 0; i < sources_.size(); ++i) {
        const Source& source = sources_[i];
        if (source.state == State::Running && now - source.lastByteAt >= options_.stallMs)
            ended(static_cast<SourceId>(i), Outcome::Stalled, now);
    }
    std::vector<Request> requests;
    int32_t running = runningCount();
    for (size_t i = 0; i < sources_.size() && running < options_.maxSources; ++i) {
        const Source& source = sources_[i];
        const bool ready = source.state == State::Idle ||
                           (source.state == State::Waiting && reached(now, source.retryAt));
        if (!ready) continue;
        std::optional<Offer> offer = bestOffer(static_cast<SourceId>(i), now);
        if (!offer) continue;
        start(static_cast<SourceId>(i), *offer, now);
        requests.push_back({static_cast<SourceId>(i), sources_[i].from});
        ++running;
    }
    return requests;
}

PartPlanner::Target PartPlanner::target(SourceId id) const {
    const Source& source = sources_[index(id)];
    if (source.state != State::Running) return {};
    const auto overlapLength = static_cast<size_t>(source.start - source.from);
    if (source.before.size() < overlapLength) {
        return {true, source.from + static_cast<int64_t>(source.before.size()),
                static_cast<int64_t>(overlapLength - source.before.size())};
    }
    return {false, source.pos, std::max<int64_t>(0, source.end - source.pos)};
}

void PartPlanner::compared(SourceId id, std::span<const uint8_t> bytes, uint32_t now) {
    Source& source = sources_[index(id)];
    Target where = target(id);
    if (!where.overlap) return;
    const size_t taken = std::min(bytes.size(), static_cast<size_t>(where.length));
    source.before.insert(source.before.end(), bytes.begin(), bytes.begin() + taken);
    source.moved += static_cast<int64_t>(taken);
    if (taken > 0) source.lastByteAt = now;
}

PartPlanner::Segment* PartPlanner::segmentOf(SourceId id) {
    const Source& source = sources_[index(id)];
    for (Segment& segment : segments_) {
        if (segment.owner == id && segment.begin == source.start) return &segment;
    }
    return nullptr;
}

void PartPlanner::written(SourceId id, int64_t length, uint32_t now) {
    Source& source = sources_[index(id)];
    Target where = target(id);
    if (where.overlap || length <= 0) return;
    length = std::min(length, where.length);
    Segment* segment = segmentOf(id);
    if (!segment) {
        Segment fresh;
        fresh.begin = source.start;
        fresh.end = source.start;
        fresh.owner = id;
        fresh.agreed = source.start == 0;
        // The source keeps its copy: its next bytes are the part's, not the overlap again.
        fresh.before = source.before;
        auto at = std::lower_bound(
            segments_.begin(), segments_.end(), fresh.begin,
            [](const Segment& segment, int64_t begin) { return segment.begin < begin; });
        segment = &*segments_.insert(at, std::move(fresh));
    }
    beforeWrite(id, length);
    source.pos += length;
    source.moved += length;
    source.lastByteAt = now;
    segment->end = source.pos;
    compareReady();
    if (source.state == State::Running && source.pos == source.end) readOn(id, now);
}

void PartPlanner::readOn(SourceId id, uint32_t now) {
    Source& source = sources_[index(id)];
    // Bytes no other source agreed with are not stretched further while another source could
    // fetch what follows: the comparison with its part is what finds them out.
    if (!source.vouched) {
        for (size_t i = 0; i < sources_.size(); ++i) {
            const State state = sources_[i].state;
            if (i != index(id) && (state == State::Running || state == State::Idle)) return;
        }
    }
    const std::vector<ByteRange> free = freeRanges();
    int64_t freeBytes = 0;
    for (const ByteRange& range : free) freeBytes += range.length();
    for (const ByteRange& range : free) {
        // Its reply goes on past its part: no new request is needed for what follows.
        if (range.begin == source.end) {
            source.end = shareOfFree(id, range, rate(id, now), freeBytes, now);
            return;
        }
    }
}

bool PartPlanner::beforeWrite(SourceId id, int64_t length) {
    const Source& source = sources_[index(id)];
    Target where = target(id);
    if (where.overlap || length <= 0) return false;
    length = std::min(length, where.length);
    // Bytes held from before whose copy waits for a comparison: the disk holds them no more.
    bool changed = false;
    for (Segment& held : segments_) {
        if (held.owner != kEarlier || held.agreed || held.before.empty() || held.keptOverwritten)
            continue;
        const int64_t kept = held.begin - static_cast<int64_t>(held.before.size());
        if (source.pos < held.begin && source.pos + length > kept) {
            held.keptOverwritten = true;
            changed = true;
        }
    }
    return changed;
}

bool PartPlanner::wholeFileReply(SourceId id) {
    Source& source = sources_[index(id)];
    if (source.state != State::Running) return false;
    if (source.from == 0) return true;
    source.wholeFileOnly = true;
    // Its own part goes back first: the start of the file may be free up to that part's end.
    source.state = State::Idle;
    std::vector<ByteRange> free = freeRanges();
    if (free.empty() || free.front().begin != 0) {
        drop(id, DropReason::NoRange);
        return false;
    }
    source.state = State::Running;
    source.from = source.start = source.pos = 0;
    source.end = free.front().end;
    source.before.clear();
    return true;
}

void PartPlanner::stopRunning(Source& source) {
    source.before.clear();
    source.before.shrink_to_fit();
    source.end = source.pos;
}

void PartPlanner::ended(SourceId id, Outcome outcome, uint32_t now) {
    Source& source = sources_[index(id)];
    if (source.state != State::Running) return;
    const bool done = outcome == Outcome::Finished && source.pos >= source.end;
    if (source.moved > 0) source.lastRate = rate(id, now);
    stopRunning(source);
    if (done) {
        source.state = State::Idle;
        source.failures = 0;
        return;
    }
    // A source that delivered something before it failed starts its count again.
    source.failures = source.moved > 0 ? 1 : source.failures + 1;
    const int shift = std::min(source.failures - 1, 20);
    const uint64_t delay =
        std::min<uint64_t>(options_.retryMaxMs, static_cast<uint64_t>(options_.retryMs) << shift);
    source.state = State::Waiting;
    source.retryAt = now + static_cast<uint32_t>(delay);
}

void PartPlanner::drop(SourceId id, DropReason reason) {
    Source& source = sources_[index(id)];
    stopRunning(source);
    source.state = State::Dropped;
    source.dropped = reason;
}

void PartPlanner::discard(SourceId owner) {
    std::vector<ByteRange> gone;
    std::erase_if(segments_, [&](const Segment& segment) {
        if (segment.owner != owner) return false;
        gone.push_back({segment.begin, segment.end});
        return true;
    });
    // Parts that agreed with bytes no longer held must agree with their replacement.
    for (Segment& segment : segments_) {
        if (!segment.agreed || segment.begin == 0 || segment.before.empty()) continue;
        ByteRange compared{segment.begin - static_cast<int64_t>(segment.before.size()),
                           segment.begin};
        for (const ByteRange& range : gone) {
            if (intersects(compared, range)) segment.agreed = false;
        }
    }
}

void PartPlanner::compareReady() {
    // Each round settles one comparison, or discards a source's bytes: it ends.
    for (bool again = true; again;) {
        again = false;
        for (size_t i = 0; i < segments_.size(); ++i) {
            Segment& segment = segments_[i];
            if (segment.agreed || segment.end == segment.begin) continue;
            if (segment.begin == 0 || segment.before.empty()) {
                segment.agreed = segment.begin == 0;
                continue;
            }
            const int64_t first = segment.begin - static_cast<int64_t>(segment.before.size());
            // The bytes before the part must be held whole, by the segments before it.
            int64_t at = first;
            for (size_t j = 0; j < i && at < segment.begin; ++j) {
                if (segments_[j].begin <= at && segments_[j].end > at) at = segments_[j].end;
            }
            if (at < segment.begin) continue;
            std::vector<uint8_t> held(segment.before.size());
            if (!readBack_ || !readBack_(first, held)) continue;

            SourceId left = kEarlier;
            for (size_t j = 0; j < i; ++j) {
                if (segments_[j].begin < segment.begin && segments_[j].end >= segment.begin)
                    left = segments_[j].owner;
            }
            const SourceId right = segment.owner;
            std::optional<SourceId>& leftDoubt =
                left == kEarlier ? earlierDoubtedBy_ : sources_[index(left)].doubtedBy;
            if (held == segment.before) {
                segment.agreed = true;
                // Two sources' bytes, or a source's and those held from before, are the same.
                if (left != right) {
                    if (right != kEarlier) sources_[index(right)].vouched = true;
                    if (left != kEarlier) sources_[index(left)].vouched = true;
                }
                // Another source confirms the bytes before: a doubt about them is lifted.
                if (leftDoubt && *leftDoubt != right && left != right) leftDoubt.reset();
                continue;
            }
            // A source that two others disagreed with is the wrong one: its bytes go, and the
            // one it had put in the wrong is asked again.
            const auto convict = [this](SourceId wrong, std::optional<SourceId>& doubt) {
                if (wrong != kEarlier) drop(wrong, DropReason::Disagreed);
                discard(wrong);
                doubt.reset();
                for (Source& source : sources_) {
                    if (source.state == State::Dropped && source.disagreedWith == wrong) {
                        source.state = State::Idle;
                        source.dropped = DropReason::None;
                        source.disagreedWith.reset();
                        source.failures = 0;
                    }
                }
            };
            std::optional<SourceId>& rightDoubt =
                right == kEarlier ? earlierDoubtedBy_ : sources_[index(right)].doubtedBy;
            if (left != right && leftDoubt && *leftDoubt != right) {
                // A second source disagrees with the bytes before: they are the wrong ones.
                convict(left, leftDoubt);
            } else if (left != right && rightDoubt && *rightDoubt != left) {
                // The newer part's source was doubted by another already: it is the wrong one.
                convict(right, rightDoubt);
            } else if (right == kEarlier && left != kEarlier) {
                // Bytes held from before disagree with the part fetched before them: until a
                // second source settles it, that part is the one fetched again.
                drop(left, DropReason::Disagreed);
                sources_[index(left)].disagreedWith = kEarlier;
                rightDoubt = left;
                discard(left);
            } else if (right == kEarlier) {
                // Bytes held from before on both sides (they never change): nothing to settle.
                segment.agreed = true;
                continue;
            } else {
                // Until a third source settles it, the newer part is the one fetched again.
                drop(right, DropReason::Disagreed);
                sources_[index(right)].disagreedWith = left;
                if (left != right) leftDoubt = right;
                discard(right);
            }
            again = true;
            break;
        }
    }
}

bool PartPlanner::complete() const {
    int64_t at = 0;
    for (const Segment& segment : segments_) {
        if (segment.begin != at || !segment.agreed) return false;
        at = segment.end;
    }
    return at == size_;
}

int64_t PartPlanner::heldBytes() const {
    int64_t held = 0;
    for (const Segment& segment : segments_) held += segment.end - segment.begin;
    return held;
}

std::vector<ByteRange> PartPlanner::agreedRanges() const {
    return mergedRanges(false);
}

std::vector<ByteRange> PartPlanner::vouchedRanges() const {
    return mergedRanges(true);
}

std::vector<ByteRange> PartPlanner::mergedRanges(bool vouchedOnly) const {
    std::vector<ByteRange> ranges;
    for (const Segment& segment : segments_) {
        if (segment.end == segment.begin) continue;
        int64_t begin = segment.begin;
        if (!segment.agreed) {
            if (!vouchedOnly || segment.owner != kEarlier) continue;
            // Bytes held from before stay recorded while the part before them is compared,
            // with the first bytes kept for the comparison unless a part wrote over them.
            if (!segment.keptOverwritten) begin -= static_cast<int64_t>(segment.before.size());
        }
        if (vouchedOnly && segment.owner != kEarlier && !sources_[index(segment.owner)].vouched)
            continue;
        if (!ranges.empty() && ranges.back().end == begin)
            ranges.back().end = segment.end;
        else
            ranges.push_back({begin, segment.end});
    }
    return ranges;
}

}  // namespace tessorin
