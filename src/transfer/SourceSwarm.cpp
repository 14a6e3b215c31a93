/*
 * Fetches one file from several sources at once, each over its own connection, with a PartPlanner
 * deciding which bytes each one brings. After begin(), each poll() serves the open connections,
 * starts the requests the planner hands out and ends the download once the file is whole or
 * nothing more can run; receiveMore() spends further byte budget between polls. Received bytes are
 * compared or written where the planner points, and the part map is kept so that it does not claim
 * bytes about to be overwritten. A write failure only sets a flag, and the next poll() closes
 * everything.
 */
#include "transfer/SourceSwarm.h"

#include <algorithm>

#include "net/Connection.h"
#include "platform/Clock.h"
#include "transfer/HttpText.h"
#include "transfer/PartMap.h"

namespace tessorin {

namespace {

// The most characters taken from one line of a reply's head at a time; a longer line arrives in
// several pieces.
constexpr int32_t kMaxLine = 512;
constexpr int32_t kPiece = 8192;

}  // namespace

// One request on one connection. The stage only moves forward, and a source's next part gets a new
// Leg, so nothing from an earlier reply carries over.
struct SourceSwarm::Leg {
    enum class Stage { SendRequest, StatusLine, Headers, Body };
    std::unique_ptr<Connection> connection;
    std::string request;
    Stage stage = Stage::SendRequest;
    int64_t from = 0;
    int64_t rangeStart = -1;  // the reply's Content-range start; -1 without one
    int64_t length = -1;      // the reply's Content-length; -1 without one
    bool continuing = false;  // the last line read was cut: the next piece continues it
    std::string line;
};

SourceSwarm::SourceSwarm(Clock& clock, HostResolver* resolver, PartMap* partMap,
                         std::vector<SwarmSource> sources, int64_t fileSize, Settings settings)
    : clock_(clock),
      resolver_(resolver),
      partMap_(partMap),
      sources_(std::move(sources)),
      settings_(settings),
      size_(fileSize),
      planner_(fileSize, settings.planner,
               [this](int64_t offset, std::span<uint8_t> out) { return readBack(offset, out); }) {
    // The planner numbers sources in the order they are added, so an id doubles as the index into
    // sources_, legs_, reached_, adopted_ and pushedOnly_. All of these must keep the same length
    // and order.
    for (size_t i = 0; i < sources_.size(); ++i) planner_.addSource();
    legs_.resize(sources_.size());
    reached_.assign(sources_.size(), false);
    adopted_.resize(sources_.size());
    pushedOnly_.assign(sources_.size(), false);
}

// Hands over a connection for the source's next leg. From then on the source is never dialled:
// each later part needs another adopted connection, and without one startLeg() fails. A negative
// id becomes a huge index and is turned away by the same check as one past the end.
void SourceSwarm::adopt(PartPlanner::SourceId id, std::unique_ptr<Connection> connection) {
    const auto at = static_cast<size_t>(id);
    if (at >= sources_.size()) return;
    adopted_[at] = std::move(connection);
    pushedOnly_[at] = true;
}

// Defined here because destroying the legs needs the full Leg type.
SourceSwarm::~SourceSwarm() = default;

bool SourceSwarm::begin(const std::string& path, platform::File file,
                        const platform::FileIdentity& identity,
                        const std::vector<ByteRange>& held) {
    path_ = path;
    file_ = std::move(file);
    identity_ = identity;
    // The held ranges must reach the planner before its first plan(). What it vouches for may be
    // less than `held`, since the start of a stretch after a gap is to be fetched again, and that
    // smaller set is what the first map records.
    planner_.restore(held);
    recorded_ = planner_.vouchedRanges();
    lastRecord_ = clock_.tickCount();
    if (!partMap_ || !partMap_->record(file_, path_, identity_, size_, recorded_)) {
        ended_ = true;
        return false;
    }
    began_ = true;
    return true;
}

// Succeeds only when `out` is filled completely; a short read counts as failure. It moves the
// position of the file that receive() writes to, which is why each write there seeks first.
bool SourceSwarm::readBack(int64_t offset, std::span<uint8_t> out) {
    if (!file_.seek(offset).ok()) return false;
    size_t done = 0;
    while (done < out.size()) {
        platform::IoResult got = file_.read(out.data() + done, out.size() - done);
        if (!got.ok() || got.value <= 0) return false;
        done += static_cast<size_t>(got.value);
    }
    return true;
}

bool SourceSwarm::startLeg(PartPlanner::SourceId id, int64_t from) {
    const auto at = static_cast<size_t>(id);
    const SwarmSource& source = sources_[at];
    // Returning false makes startParts() report a failure, so the planner takes the part back and
    // asks this source again after its delay.
    if (pushedOnly_[at] && !adopted_[at]) return false;
    auto leg = std::make_unique<Leg>();
    leg->from = from;
    leg->request = downloadRequest(source.requestPath, from);
    leg->line.reserve(kMaxLine + 1);
    if (adopted_[at]) {
        leg->connection = std::move(adopted_[at]);
    } else {
        leg->connection = std::make_unique<Connection>();
        leg->connection->openOutgoing(source.host, source.port, resolver_);
    }
    // The request waits in the connection for it to be established, and the connect is begun
    // now: the part's first bytes may come a tick sooner.
    if (leg->connection->queueText(leg->request) == 0) leg->stage = Leg::Stage::StatusLine;
    leg->connection->poll(-1);
    legs_[at] = std::move(leg);
    return true;
}

void SourceSwarm::startParts(uint32_t now) {
    for (const PartPlanner::Request& request : planner_.plan(now)) {
        // The planner already counts this source as running, so a leg that could not start must be
        // reported or its part would stay taken until the stall time passed.
        if (!startLeg(request.source, request.from))
            planner_.ended(request.source, PartPlanner::Outcome::Failed, now);
    }
    // The planner may have failed a stalled source: its connection goes.
    for (size_t i = 0; i < legs_.size(); ++i) {
        if (legs_[i] &&
            planner_.state(static_cast<PartPlanner::SourceId>(i)) != PartPlanner::State::Running)
            legs_[i].reset();
    }
}

// Destroys the Leg and its connection. Callers holding references to either must not touch them
// afterwards.
void SourceSwarm::endLeg(PartPlanner::SourceId id, PartPlanner::Outcome outcome, uint32_t now) {
    planner_.ended(id, outcome, now);
    legs_[static_cast<size_t>(id)].reset();
}

// Returns false when the reply cannot be used. True may also mean that the head is still
// incomplete; the stage tells which, and the next call resumes from there.
bool SourceSwarm::readReplyHead(Leg& leg, PartPlanner::SourceId id) {
    Connection& connection = *leg.connection;
    if (leg.stage == Leg::Stage::StatusLine && connection.countLines() >= 1) {
        leg.continuing = connection.readLine(leg.line, kMaxLine) != 0;
        if (!isSuccessStatusLine(leg.line)) return false;
        leg.stage = Leg::Stage::Headers;
    }
    while (leg.stage == Leg::Stage::Headers && connection.countLines() > 0) {
        // The tail of a cut line can itself be empty, so it is not taken for the end of the
        // headers. A header of 1200 characters is judged by its first 512; the pieces after that
        // are read and skipped.
        const bool endOfHeaders = !leg.continuing && connection.nextLineIsEmpty();
        const bool cut = (endOfHeaders ? connection.readLineBeforeData(leg.line, kMaxLine)
                                       : connection.readLine(leg.line, kMaxLine)) != 0;
        const bool continuation = leg.continuing;
        leg.continuing = cut;
        if (continuation) continue;
        if (!leg.line.empty()) {
            static constexpr std::string_view kLength = "Content-length:";
            static constexpr std::string_view kRange = "Content-range: bytes=";
            if (startsWithIgnoringAsciiCase(leg.line, kLength)) {
                // Any negative number is treated like a missing length.
                leg.length = std::max<int64_t>(-1, readSignedNumber(leg.line, kLength.size()));
            } else if (startsWithIgnoringAsciiCase(leg.line, kRange)) {
                size_t pos = leg.line.find_first_not_of(' ', kRange.size());
                leg.rangeStart = pos == std::string::npos ? -1 : readSignedNumber(leg.line, pos);
            }
            continue;
        }
        // The head is whole: the body must be the part asked for, or the whole file.
        if (leg.rangeStart >= 0) {
            // For a part starting at 65536 with an overlap of 4096, the request begins at 61440
            // and the reply must begin there too. Any other start would put bytes at wrong
            // offsets.
            if (leg.rangeStart != leg.from) return false;
        } else {
            // A whole file of another length is not this file.
            if (leg.length >= 0 && leg.length != size_) return false;
            // This call may change the source's part or drop the source, so after a false return
            // serve() has to look at the planner's state again.
            if (leg.from > 0 && !planner_.wholeFileReply(id)) return false;
        }
        leg.stage = Leg::Stage::Body;
    }
    return true;
}

// Moves waiting body bytes to where the planner wants them until the connection runs dry, the
// budget is spent or the part ends. False means the leg is gone or the file cannot be written. The
// target is asked for anew for each piece, because each comparison or write can shift the part's
// end or stop the source.
bool SourceSwarm::receive(Leg& leg, PartPlanner::SourceId id, uint32_t now) {
    Connection& connection = *leg.connection;
    uint8_t piece[kPiece];
    while (planner_.state(id) == PartPlanner::State::Running) {
        PartPlanner::Target target = planner_.target(id);
        if (target.length == 0) {
            // The end of the part: the source is told so by the close.
            connection.close(false);
            endLeg(id, PartPlanner::Outcome::Finished, now);
            ++finishedParts_;
            // A part done is worth keeping at once.
            record(now, true);
            return false;
        }
        const int32_t waiting = connection.receivedCount();
        // A budget_ of 0 means nothing more may be read now; a negative one means no limit.
        if (waiting <= 0 || budget_ == 0) return true;
        // Stopping at target.length keeps overlap bytes and bytes to be written out of the same
        // piece. With 20000 bytes waiting, 4096 left in the target and a budget of 3000, 3000 are
        // read.
        int64_t most = std::min<int64_t>({waiting, kPiece, target.length});
        if (budget_ > 0) most = std::min(most, budget_);
        const auto want = static_cast<int32_t>(most);
        const int32_t got = connection.readBytes(piece, want);
        if (got <= 0) return true;
        // Overlap bytes count here and against the budget too, since they crossed the network even
        // though they are not written.
        moved_ += got;
        if (budget_ > 0) budget_ -= got;
        std::span<const uint8_t> bytes(piece, static_cast<size_t>(got));
        if (target.overlap) {
            planner_.compared(id, bytes, now);
            continue;
        }
        // Bytes the map still records as held from before are written over only once the map
        // no longer records them.
        if (planner_.beforeWrite(id, got) && !record(now, true)) {
            cannotWrite_ = true;
            return false;
        }
        if (!file_.seek(target.offset).ok() || !file_.write(piece, bytes.size()).ok()) {
            cannotWrite_ = true;
            return false;
        }
        // Told only after the write succeeded, because the planner may read these bytes back at
        // once to compare them with the next part.
        planner_.written(id, got, now);
    }
    // Dropped while it sent: its bytes disagreed with another source's.
    legs_[static_cast<size_t>(id)].reset();
    return false;
}

bool SourceSwarm::serve(PartPlanner::SourceId id, uint32_t now) {
    Leg& leg = *legs_[static_cast<size_t>(id)];
    Connection& connection = *leg.connection;
    // The result is acted on only after the head and body were handled, so bytes that arrived
    // together with the close are still used.
    const int32_t result = connection.poll(-1);
    if (connection.established()) reached_[static_cast<size_t>(id)] = true;
    if (leg.stage == Leg::Stage::SendRequest &&
        connection.sendSpace() >= static_cast<int32_t>(leg.request.size())) {
        connection.queueText(leg.request);
        leg.stage = Leg::Stage::StatusLine;
    }
    if (leg.stage == Leg::Stage::StatusLine || leg.stage == Leg::Stage::Headers) {
        if (!readReplyHead(leg, id)) {
            // A source the planner has already dropped must not be reported as failed as well;
            // only its connection is removed.
            if (planner_.state(id) == PartPlanner::State::Running)
                endLeg(id, PartPlanner::Outcome::Failed, now);
            else
                legs_[static_cast<size_t>(id)].reset();
            return false;
        }
    }
    if (leg.stage == Leg::Stage::Body && !receive(leg, id, now)) return false;
    if (result == Connection::PollClosed || result == Connection::PollFailed) {
        endLeg(id, PartPlanner::Outcome::Failed, now);
        return false;
    }
    // Applies only until the connection is established; after that, silence is left to the
    // planner's stall time.
    if (!connection.established() && connection.quietFor(now) >= settings_.connectMs) {
        endLeg(id, PartPlanner::Outcome::Failed, now);
        return false;
    }
    return true;
}

// Saves the vouched ranges if they changed, at most once per recordEveryMs unless forced. Returns
// true when there was nothing to save, and false only when the map could not be written.
bool SourceSwarm::record(uint32_t now, bool force) {
    if (!partMap_ || (!force && now - lastRecord_ < settings_.recordEveryMs)) return true;
    // Set before the attempt, so a failed unforced save is not tried again on every tick.
    lastRecord_ = now;
    std::vector<ByteRange> agreed = planner_.vouchedRanges();
    if (agreed == recorded_) return true;
    // A map that cannot be written stays as it was: it understates what the file holds.
    if (!partMap_->record(file_, path_, identity_, size_, agreed)) return false;
    recorded_ = std::move(agreed);
    return true;
}

void SourceSwarm::finish() {
    for (auto& leg : legs_) leg.reset();
    ended_ = true;
    if (planner_.complete()) {
        // Whole: the file's length says everything now.
        if (file_.sync().ok() && partMap_) partMap_->forget(path_);
    } else if (!cannotWrite_) {
        record(clock_.tickCount(), true);
    }
    file_.close();
}

// Returns how much of the budget was used. After a write failure it leaves the closing to the next
// poll().
int64_t SourceSwarm::receiveMore(int64_t budget) {
    if (ended_ || !began_ || budget <= 0) return 0;
    const uint32_t now = clock_.tickCount();
    const int64_t offered = budget;
    const int32_t finishedBefore = finishedParts_;
    // In turn, each running source an equal share of what is left, until nobody takes more.
    for (int round = 0; round < 4 && budget > 0 && !cannotWrite_; ++round) {
        size_t running = 0;
        for (const auto& leg : legs_) running += leg && leg->stage == Leg::Stage::Body ? 1 : 0;
        if (running == 0) break;
        // With a budget of 10000 and three sources the share is 3333. If one takes only 1000, the
        // unused 2333 stay in the budget for later rounds. A budget smaller than the number of
        // sources gives one byte each until it is gone.
        const int64_t share = std::max<int64_t>(1, budget / static_cast<int64_t>(running));
        int64_t before = budget;
        for (size_t k = 0; k < legs_.size() && budget > 0 && !cannotWrite_; ++k) {
            const size_t i = (nextTurn_ + k) % legs_.size();
            if (!legs_[i] || legs_[i]->stage != Leg::Stage::Body) continue;
            budget_ = std::min(share, budget);
            const int64_t given = budget_;
            receive(*legs_[i], static_cast<PartPlanner::SourceId>(i), now);
            budget -= given - std::max<int64_t>(0, budget_);
        }
        if (budget == before) break;
    }
    budget_ = -1;
    // Moves the first turn along, so that small budgets do not favour the same source each time.
    nextTurn_ = legs_.empty() ? 0 : (nextTurn_ + 1) % legs_.size();
    // A source whose part ended is given its next one at once rather than at the next tick.
    if (finishedParts_ != finishedBefore && !cannotWrite_ && !planner_.complete()) startParts(now);
    record(now, false);
    return offered - budget;
}

bool SourceSwarm::poll(int64_t bodyBudget) {
    if (ended_) return false;
    if (!began_) return false;
    // One budget for all connections in this pass, used in source order; a negative value sets no
    // limit.
    budget_ = bodyBudget;
    const uint32_t now = clock_.tickCount();
    if (aborted_) {
        finish();
        return false;
    }
    for (size_t i = 0; i < legs_.size() && !cannotWrite_; ++i) {
        if (legs_[i]) serve(static_cast<PartPlanner::SourceId>(i), now);
    }
    budget_ = -1;
    if (cannotWrite_ || planner_.complete()) {
        finish();
        return false;
    }
    startParts(now);
    record(now, false);
    // Nothing runs and nothing will: every source dropped or waiting with nothing to hand out.
    bool anyHope = false;
    for (size_t i = 0; i < sources_.size(); ++i) {
        const PartPlanner::State state = planner_.state(static_cast<PartPlanner::SourceId>(i));
        if (state == PartPlanner::State::Running || state == PartPlanner::State::Idle) {
            anyHope = true;
        }
    }
    if (!anyHope) {
        finish();
        return false;
    }
    return true;
}

std::vector<SwarmSourceView> SourceSwarm::sources() const {
    std::vector<SwarmSourceView> views;
    const uint32_t now = clock_.tickCount();
    for (size_t i = 0; i < sources_.size(); ++i) {
        auto id = static_cast<PartPlanner::SourceId>(i);
        SwarmSourceView view;
        view.label = sources_[i].label;
        view.rowSource = sources_[i].rowSource;
        view.running = planner_.state(id) == PartPlanner::State::Running;
        view.disagreed = planner_.dropReason(id) == PartPlanner::DropReason::Disagreed;
        // Stays true once a connection was established, even after that leg has ended.
        view.reached = reached_[i];
        view.bytesPerSecond = view.running ? planner_.rate(id, now) : 0;
        views.push_back(std::move(view));
    }
    return views;
}

}  // namespace tessorin
