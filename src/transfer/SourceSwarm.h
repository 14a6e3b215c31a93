#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "transfer/PartPlanner.h"

namespace tessorin {

class Clock;
class Connection;
class HostResolver;
class PartMap;

// One servent a download may fetch parts of its file from.
struct SwarmSource {
    std::string host;
    uint16_t port = 0;
    std::string requestPath;  // "/get/<index>/<name>" as this source names the file
    std::string label;        // how the row names it: "address:port"
    size_t rowSource = 0;     // its index among the row's sources
};

// What the row shows of one source.
struct SwarmSourceView {
    std::string label;
    size_t rowSource = 0;
    bool running = false;
    bool disagreed = false;  // dropped: its bytes differed from the others'
    bool reached = false;    // a connection to it was made at least once
    int64_t bytesPerSecond = 0;
};

// A download of one file from several sources at once: the part planner decides which source
// fetches which part, a connection per running source carries an ordinary request with an open
// range, and the bytes land at their offsets in the local file. The part map is written after
// the data it describes, so a restart resumes from what was held. Owns its connections; the
// file, the clock, the resolver and the part map must outlive it. User-interface thread only.
class SourceSwarm {
  public:
    struct Settings {
        PartPlanner::Options planner;
        uint32_t connectMs = 10'000;    // a source not reached in this time fails
        uint32_t recordEveryMs = 1000;  // how often the part map follows the file
    };

    SourceSwarm(Clock& clock, HostResolver* resolver, PartMap* partMap,
                std::vector<SwarmSource> sources, int64_t fileSize, Settings settings);
    ~SourceSwarm();
    SourceSwarm(const SourceSwarm&) = delete;
    SourceSwarm& operator=(const SourceSwarm&) = delete;

    // Takes the local file at `path` (open for reading and writing, `identity` its identity),
    // which holds `held` already. Records that in the part map before anything is written, so
    // that a crash never leaves stretches of the file no record describes. False when the map
    // cannot be written: nothing is fetched then.
    bool begin(const std::string& path, platform::File file, const platform::FileIdentity& identity,
               const std::vector<ByteRange>& held);

    // The source's next request goes over `connection`, one the holder made back to this
    // servent (after a Push), already established; the source is never dialled: once that
    // connection ends it is asked for nothing more.
    void adopt(PartPlanner::SourceId id, std::unique_ptr<Connection> connection);

    // Advances every source once and starts the parts the planner hands out, taking at most
    // `bodyBudget` bytes of the parts' bodies (negative: what the connections hold). False once
    // the download has ended: complete, aborted, or no source left to ask.
    bool poll(int64_t bodyBudget = -1);
    // Takes at most `budget` more bytes of the running sources' bodies, shared among them; the
    // bytes taken.
    int64_t receiveMore(int64_t budget);
    // Closes every connection; the download ends at its next poll, resumable.
    void abort() { aborted_ = true; }

    bool complete() const { return planner_.complete() && ended_; }
    bool ended() const { return ended_; }
    // A write to the file failed.
    bool cannotWrite() const { return cannotWrite_; }
    int64_t heldBytes() const { return planner_.heldBytes(); }
    int64_t movedBytes() const { return moved_; }
    // Parts fetched to their end.
    int32_t finishedParts() const { return finishedParts_; }
    std::vector<SwarmSourceView> sources() const;
    const PartPlanner& planner() const { return planner_; }

  private:
    struct Leg;
    // False when the source cannot be asked now (one only reached by a pushed connection).
    bool startLeg(PartPlanner::SourceId id, int64_t from);
    // Sends the requests of the parts the planner hands out now.
    void startParts(uint32_t now);
    // Moves one source's exchange forward; false when its connection is done with.
    bool serve(PartPlanner::SourceId id, uint32_t now);
    bool readReplyHead(Leg& leg, PartPlanner::SourceId id);
    bool receive(Leg& leg, PartPlanner::SourceId id, uint32_t now);
    void endLeg(PartPlanner::SourceId id, PartPlanner::Outcome outcome, uint32_t now);
    bool readBack(int64_t offset, std::span<uint8_t> out);
    // False when the map could not be saved: it still records what it did before.
    bool record(uint32_t now, bool force);
    void finish();

    Clock& clock_;
    HostResolver* resolver_;
    PartMap* partMap_;
    std::vector<SwarmSource> sources_;
    Settings settings_;
    int64_t size_;
    PartPlanner planner_;
    std::vector<std::unique_ptr<Leg>> legs_;  // one per source; null while it has no connection
    std::vector<bool> reached_;               // one per source: a connection to it was made
    // One per source: the pushed connection its next request goes over, and whether it may
    // be dialled at all.
    std::vector<std::unique_ptr<Connection>> adopted_;
    std::vector<bool> pushedOnly_;
    int32_t finishedParts_ = 0;
    std::string path_;
    platform::File file_;
    platform::FileIdentity identity_;
    int64_t moved_ = 0;
    uint32_t lastRecord_ = 0;
    std::vector<ByteRange> recorded_;
    bool began_ = false;
    bool aborted_ = false;
    bool ended_ = false;
    bool cannotWrite_ = false;
    int64_t budget_ = -1;  // body bytes the sources may still deliver now; negative: no bound
    size_t nextTurn_ = 0;  // the source served first by the next receiveMore
};

}  // namespace tessorin
