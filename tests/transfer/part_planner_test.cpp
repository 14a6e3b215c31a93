// Which source fetches which part: a simulated download in which each source sends its bytes
// at its own speed (some refuse, some ignore the range, some send other bytes), driven as the
// downloader drives the planner, ends with the file byte-identical and says who was dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transfer/PartPlanner.h"

namespace tessorin {
namespace {

using SourceId = PartPlanner::SourceId;
using State = PartPlanner::State;
using DropReason = PartPlanner::DropReason;

constexpr int64_t kKiB = 1024;

enum class Kind {
    Good,       // the file's bytes, from the offset asked for
    Refuses,    // every request ends before any byte (busy, not found)
    WholeFile,  // answers a range with the whole file
    Other,      // the same size, other bytes
    Ends,       // good until `stopsAfter` rounds, then its connection ends (a servent that exits)
};

struct SourceSpec {
    Kind kind = Kind::Good;
    int64_t bytesPerRound = 16 * kKiB;
    // Rounds after which the source stops sending for good (a killed servent); -1: never.
    int stopsAfter = -1;
};

// The downloader's side: the file on disk, each source's bytes, and the planner between them.
class Swarm {
  public:
    Swarm(int64_t size, std::vector<SourceSpec> specs, PartPlanner::Options options,
          uint32_t roundMs)
        : truth_(static_cast<size_t>(size)),
          disk_(static_cast<size_t>(size), 0),
          written_(static_cast<size_t>(size), false),
          specs_(std::move(specs)),
          roundMs_(roundMs),
          planner_(size, options, [this](int64_t offset, std::span<uint8_t> out) {
              for (size_t i = 0; i < out.size(); ++i) {
                  if (!written_[static_cast<size_t>(offset) + i]) return false;
                  out[i] = disk_[static_cast<size_t>(offset) + i];
              }
              return true;
          }) {
        for (size_t i = 0; i < truth_.size(); ++i)
            truth_[i] = static_cast<uint8_t>((i * 7919 + i / 251) & 0xFF);
        for (size_t s = 0; s < specs_.size(); ++s) {
            planner_.addSource();
            bytes_.push_back(truth_);
            if (specs_[s].kind == Kind::Other) {
                for (uint8_t& b : bytes_.back()) b ^= 0x5A;
            }
        }
        writtenBy_.assign(specs_.size(), 0);
        streamAt_.assign(specs_.size(), 0);
    }

    PartPlanner& planner() { return planner_; }
    const std::vector<PartPlanner::Request>& requests() const { return requests_; }
    const std::vector<uint32_t>& requestTimes() const { return requestTimes_; }
    int64_t writtenBy(SourceId id) const { return writtenBy_[static_cast<size_t>(id)]; }
    bool fileIsRight() const { return disk_ == truth_; }
    uint32_t now() const { return now_; }

    // Holds bytes `range` of the file already, as a partial file or a part map would.
    void hold(ByteRange range) {
        for (int64_t i = range.begin; i < range.end; ++i) {
            disk_[static_cast<size_t>(i)] = truth_[static_cast<size_t>(i)];
            written_[static_cast<size_t>(i)] = true;
        }
    }

    // Sends the requests the planner hands out now; each source answers as its kind does.
    void plan() {
        for (const PartPlanner::Request& request : planner_.plan(now_)) {
            requests_.push_back(request);
            requestTimes_.push_back(now_);
            const SourceSpec& spec = specs_[static_cast<size_t>(request.source)];
            streamAt_[static_cast<size_t>(request.source)] = request.from;
            if (spec.kind == Kind::Refuses) {
                planner_.ended(request.source, PartPlanner::Outcome::Failed, now_);
            } else if (spec.kind == Kind::WholeFile && request.from > 0) {
                streamAt_[static_cast<size_t>(request.source)] = 0;
                planner_.wholeFileReply(request.source);
            }
        }
    }

    // Whether every byte of `ranges` is on the disk with the file's value.
    bool holdsTheFile(const std::vector<ByteRange>& ranges) const {
        for (const ByteRange& range : ranges) {
            const auto begin = static_cast<size_t>(range.begin);
            const auto end = static_cast<size_t>(range.end);
            if (!std::equal(disk_.begin() + begin, disk_.begin() + end, truth_.begin() + begin))
                return false;
            if (std::find(written_.begin() + begin, written_.begin() + end, false) !=
                written_.begin() + end)
                return false;
        }
        return true;
    }

    // Runs until the file is whole or `rounds` passed, calling `eachRound` after each; true
    // when whole.
    bool run(int rounds, const std::function<void()>& eachRound = {}) {
        for (int round = 0; round < rounds && !planner_.complete(); ++round) {
            if (eachRound && round > 0) eachRound();
            now_ += roundMs_;
            plan();
            for (size_t s = 0; s < specs_.size(); ++s) {
                auto id = static_cast<SourceId>(s);
                if (planner_.state(id) != State::Running) continue;
                if (specs_[s].stopsAfter >= 0 && round >= specs_[s].stopsAfter) {
                    if (specs_[s].kind == Kind::Ends)
                        planner_.ended(id, PartPlanner::Outcome::Failed, now_);
                    continue;
                }
                deliver(id, specs_[s].bytesPerRound);
                if (planner_.state(id) == State::Running && planner_.target(id).length == 0)
                    planner_.ended(id, PartPlanner::Outcome::Finished, now_);
            }
        }
        return planner_.complete();
    }

  private:
    // Routes up to `budget` bytes of the source's reply, which come in order from where its
    // request asked, as the downloader does: the bytes before its part to the comparison, the
    // part's to the file. The planner must expect each byte where the reply has it.
    void deliver(SourceId id, int64_t budget) {
        const std::vector<uint8_t>& from = bytes_[static_cast<size_t>(id)];
        int64_t& at = streamAt_[static_cast<size_t>(id)];
        while (budget > 0 && planner_.state(id) == State::Running) {
            PartPlanner::Target target = planner_.target(id);
            const int64_t n = std::min(budget, target.length);
            if (n <= 0) return;
            ASSERT_EQ(target.offset, at) << "source " << id;
            at += n;
            std::span<const uint8_t> piece(from.data() + target.offset, static_cast<size_t>(n));
            if (target.overlap) {
                planner_.compared(id, piece, now_);
            } else {
                planner_.beforeWrite(id, n);
                std::copy(piece.begin(), piece.end(), disk_.begin() + target.offset);
                std::fill_n(written_.begin() + target.offset, n, true);
                writtenBy_[static_cast<size_t>(id)] += n;
                planner_.written(id, n, now_);
            }
            budget -= n;
        }
    }

    std::vector<uint8_t> truth_;
    std::vector<uint8_t> disk_;
    std::vector<bool> written_;
    std::vector<SourceSpec> specs_;
    std::vector<std::vector<uint8_t>> bytes_;
    std::vector<int64_t> writtenBy_;
    std::vector<int64_t> streamAt_;  // the file offset of each source's next reply byte
    std::vector<PartPlanner::Request> requests_;
    std::vector<uint32_t> requestTimes_;
    uint32_t roundMs_;
    uint32_t now_ = 0;
    PartPlanner planner_;
};

PartPlanner::Options smallParts() {
    PartPlanner::Options options;
    options.overlap = static_cast<int32_t>(4 * kKiB);
    options.minPart = 64 * kKiB;
    return options;
}

// Whatever the sources do, a download that ends whole has the file's bytes exactly; each case
// adds what its sources must have caused.
TEST(PartPlanner, HandsOutPartsAndEndsWithTheFile) {
    struct Case {
        std::string name;
        int64_t size;
        std::vector<SourceSpec> sources;
        uint32_t roundMs;
        std::function<void(Swarm&)> expect;
    };
    const std::vector<Case> cases = {
        {"four equal sources split the largest part each time",
         1024 * kKiB,
         {{}, {}, {}, {}},
         20,
         [](Swarm& swarm) {
             const std::vector<PartPlanner::Request> first(swarm.requests().begin(),
                                                           swarm.requests().begin() + 4);
             EXPECT_EQ(first, (std::vector<PartPlanner::Request>{{0, 0},
                                                                 {1, 512 * kKiB - 4 * kKiB},
                                                                 {2, 256 * kKiB - 4 * kKiB},
                                                                 {3, 768 * kKiB - 4 * kKiB}}));
             for (SourceId id = 0; id < 4; ++id) EXPECT_GT(swarm.writtenBy(id), 128 * kKiB);
         }},
        {"a fast source takes over the rest of a slow one's part",
         256 * kKiB,
         {{Kind::Good, 1 * kKiB}, {Kind::Good, 32 * kKiB}},
         200,
         [](Swarm& swarm) {
             EXPECT_LT(swarm.writtenBy(0), 32 * kKiB);
             EXPECT_EQ(swarm.writtenBy(0) + swarm.writtenBy(1), 256 * kKiB);
         }},
        {"a refusing source is asked again after a growing delay",
         1024 * kKiB,
         {{Kind::Good, 4 * kKiB}, {Kind::Refuses}},
         100,
         [](Swarm& swarm) {
             std::vector<uint32_t> asked;
             for (size_t i = 0; i < swarm.requests().size(); ++i) {
                 if (swarm.requests()[i].source == 1) asked.push_back(swarm.requestTimes()[i]);
             }
             ASSERT_GE(asked.size(), 3u);
             EXPECT_GE(asked[1] - asked[0], 5000u);
             EXPECT_GE(asked[2] - asked[1], 10000u);
             EXPECT_EQ(swarm.writtenBy(1), 0);
             EXPECT_EQ(swarm.planner().state(1), State::Waiting);
         }},
        {"a whole-file reply while another fetches the start drops the source",
         512 * kKiB,
         {{}, {Kind::WholeFile}},
         20,
         [](Swarm& swarm) {
             EXPECT_EQ(swarm.planner().state(1), State::Dropped);
             EXPECT_EQ(swarm.planner().dropReason(1), DropReason::NoRange);
             EXPECT_EQ(swarm.writtenBy(0), 512 * kKiB);
         }},
        {"a whole-file reply is used from the start when the start is free",
         512 * kKiB,
         {{Kind::Refuses}, {Kind::WholeFile}},
         20,
         [](Swarm& swarm) { EXPECT_EQ(swarm.writtenBy(1), 512 * kKiB); }},
        {"a source with other bytes after the start is dropped, its part fetched again",
         1024 * kKiB,
         {{}, {Kind::Other}, {}},
         20,
         [](Swarm& swarm) {
             EXPECT_EQ(swarm.planner().state(1), State::Dropped);
             EXPECT_EQ(swarm.planner().dropReason(1), DropReason::Disagreed);
             EXPECT_NE(swarm.planner().state(0), State::Dropped);
             EXPECT_NE(swarm.planner().state(2), State::Dropped);
         }},
        {"a source with other bytes at the start is found out by a second source",
         1024 * kKiB,
         {{Kind::Other}, {}, {}},
         20,
         [](Swarm& swarm) {
             EXPECT_EQ(swarm.planner().dropReason(0), DropReason::Disagreed);
             EXPECT_NE(swarm.planner().state(1), State::Dropped);
             EXPECT_NE(swarm.planner().state(2), State::Dropped);
         }},
        {"a source killed half-way gives its part to the others",
         1024 * kKiB,
         {{}, {}, {Kind::Good, 16 * kKiB, 8}, {}},
         20,
         [](Swarm& swarm) {
             EXPECT_NE(swarm.planner().state(2), State::Dropped);
             EXPECT_LT(swarm.writtenBy(2), 256 * kKiB);
         }},
        {"the part of a source that ends half-way is shared out by rate in one go",
         4096 * kKiB,
         {{}, {}, {Kind::Ends, 16 * kKiB, 32}, {}},
         20,
         [](Swarm& swarm) {
             // One more request from each of the others, none from the one that ended (it is
             // asked again only after its delay), for shares that end together: about equal
             // pieces of the rest of its part, which ended at 2 MiB.
             std::vector<SourceId> after;
             std::vector<int64_t> starts;
             for (size_t i = 4; i < swarm.requests().size(); ++i) {
                 after.push_back(swarm.requests()[i].source);
                 starts.push_back(swarm.requests()[i].from + 4 * kKiB);
             }
             std::sort(after.begin(), after.end());
             EXPECT_EQ(after, (std::vector<SourceId>{0, 1, 3}));
             std::sort(starts.begin(), starts.end());
             starts.push_back(2048 * kKiB);
             int64_t least = INT64_MAX, most = 0;
             for (size_t i = 1; i < starts.size(); ++i) {
                 least = std::min(least, starts[i] - starts[i - 1]);
                 most = std::max(most, starts[i] - starts[i - 1]);
             }
             EXPECT_LE(most, least * 5 / 4) << "pieces of " << least << " to " << most;
         }},
        {"a source that reaches bytes nobody fetches reads on without asking again",
         1024 * kKiB,
         {{}, {Kind::Refuses}},
         20,
         [](Swarm& swarm) {
             EXPECT_EQ(std::count_if(swarm.requests().begin(), swarm.requests().end(),
                                     [](const auto& request) { return request.source == 0; }),
                       1);
             EXPECT_EQ(swarm.writtenBy(0), 1024 * kKiB);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartPlanner::Options options = smallParts();
        options.stallMs = 2000;
        Swarm swarm(c.size, c.sources, options, c.roundMs);
        ASSERT_TRUE(swarm.run(100000));
        EXPECT_TRUE(swarm.fileIsRight());
        EXPECT_EQ(swarm.planner().heldBytes(), c.size);
        EXPECT_EQ(swarm.planner().agreedRanges(), (std::vector<ByteRange>{{0, c.size}}));
        c.expect(swarm);
    }
}

// What a part map may record never holds a byte that differs from the file, at any moment:
// bytes that start the file are not vouched for until another source agrees with them. And the
// source with other bytes is the one dropped for them, even when it is the fastest and starts
// the file, so that a good source it disagreed with first is not left dropped.
TEST(PartPlanner, VouchesOnlyForBytesAnotherSourceAgreedWith) {
    struct Case {
        std::string name;
        std::vector<SourceSpec> sources;
        std::vector<ByteRange> held;
    };
    const std::vector<Case> cases = {
        {"other bytes at the start, from the fastest", {{Kind::Other, 32 * kKiB}, {}, {}}, {}},
        {"other bytes after the start", {{}, {Kind::Other, 32 * kKiB}, {}}, {}},
        {"other bytes beside bytes held from before",
         {{Kind::Other, 32 * kKiB}, {}, {}},
         {{0, 100 * kKiB}}},
        {"other bytes filling the gap before bytes held from before",
         {{Kind::Other, 32 * kKiB}, {}, {}},
         {{200 * kKiB, 1024 * kKiB}}},
        {"good bytes filling the gaps between bytes held from before",
         {{}, {}},
         {{100 * kKiB, 300 * kKiB}, {600 * kKiB, 700 * kKiB}}},
        {"four good sources", {{}, {}, {}, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Swarm swarm(1024 * kKiB, c.sources, smallParts(), 20);
        for (const ByteRange& range : c.held) swarm.hold(range);
        swarm.planner().restore(c.held);
        int64_t mostVouched = 0;
        std::optional<uint32_t> wrongAt;  // when it first vouched for other bytes
        ASSERT_TRUE(swarm.run(100000, [&] {
            // The disk changes under the same ranges too: checked every round.
            std::vector<ByteRange> vouched = swarm.planner().vouchedRanges();
            if (!wrongAt && !swarm.holdsTheFile(vouched)) wrongAt = swarm.now();
            int64_t total = 0;
            for (const ByteRange& range : vouched) total += range.length();
            mostVouched = std::max(mostVouched, total);
        }));
        EXPECT_FALSE(wrongAt) << "vouched for other bytes at " << *wrongAt << " ms";
        EXPECT_TRUE(swarm.fileIsRight());
        // The map follows the download while it runs, not only at its end.
        EXPECT_GT(mostVouched, 256 * kKiB);
        EXPECT_EQ(swarm.planner().vouchedRanges(), (std::vector<ByteRange>{{0, 1024 * kKiB}}));
        // Only the source with other bytes ends dropped for them.
        for (size_t i = 0; i < c.sources.size(); ++i) {
            EXPECT_EQ(swarm.planner().dropReason(static_cast<SourceId>(i)) == DropReason::Disagreed,
                      c.sources[i].kind == Kind::Other)
                << "source " << i;
        }
    }
}

// No more sources fetch at once than allowed; the others wait for a part.
TEST(PartPlanner, RunsAtMostTheAllowedSources) {
    PartPlanner::Options options = smallParts();
    options.maxSources = 2;
    Swarm swarm(1024 * kKiB, {{}, {}, {}, {}}, options, 20);
    swarm.plan();
    EXPECT_EQ(swarm.planner().runningCount(), 2);
    EXPECT_EQ(swarm.planner().state(2), State::Idle);
    ASSERT_TRUE(swarm.run(100000));
    EXPECT_TRUE(swarm.fileIsRight());
}

// Bytes held from before count as agreed: only the rest is fetched, and a source whose bytes
// disagree with what is held is dropped rather than the held bytes being lost.
TEST(PartPlanner, ResumesFromWhatIsHeld) {
    Swarm swarm(512 * kKiB, {{}, {Kind::Other}}, smallParts(), 20);
    swarm.hold({0, 100 * kKiB});
    swarm.hold({300 * kKiB, 400 * kKiB});
    swarm.planner().restore({{0, 100 * kKiB}, {300 * kKiB, 400 * kKiB}});
    ASSERT_TRUE(swarm.run(100000));
    EXPECT_TRUE(swarm.fileIsRight());
    // The gaps, and the first 4 KiB of the stretch after a gap again, to compare them.
    EXPECT_EQ(swarm.writtenBy(0), 316 * kKiB);
    EXPECT_EQ(swarm.planner().dropReason(1), DropReason::Disagreed);
    // Each asked from before its part, to compare with what is held there.
    const std::vector<PartPlanner::Request> first(swarm.requests().begin(),
                                                  swarm.requests().begin() + 2);
    EXPECT_EQ(first, (std::vector<PartPlanner::Request>{{0, 96 * kKiB}, {1, 396 * kKiB}}));
}

// Never whole with a byte missing, or with a part not compared yet.
TEST(PartPlanner, IsNotCompleteUntilEveryByteAgreed) {
    Swarm swarm(256 * kKiB, {{}, {}}, smallParts(), 20);
    swarm.plan();
    // The second source's part (the upper half) arrives first: it cannot be compared yet.
    PartPlanner& planner = swarm.planner();
    ASSERT_TRUE(planner.target(1).overlap);
    EXPECT_EQ(planner.target(1).offset, 124 * kKiB);
    EXPECT_FALSE(planner.complete());
    ASSERT_TRUE(swarm.run(100000));
    EXPECT_TRUE(swarm.fileIsRight());

    Swarm empty(0, {{}}, smallParts(), 20);
    EXPECT_TRUE(empty.planner().complete());
    EXPECT_TRUE(empty.planner().plan(20).empty());
}

}  // namespace
}  // namespace tessorin
