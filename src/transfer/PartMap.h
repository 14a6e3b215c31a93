#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "transfer/PartPlanner.h"

namespace tessorin {

// Which stretches of the files that downloads from several sources write are held and agreed,
// so that such a download resumes after a restart or a kill -9 from what it has. A file fetched
// from one source in order needs no entry: its length says what it holds.
//
// The map is a small text file beside the record of created files, one line per file:
// "<inode> <born s> <born ns> <size> <begin>-<end>,... <path>" ("-" for no stretch). It is
// replaced atomically, and only after the data it describes has reached the disk, so it may
// understate what a file holds, never overstate it. Entries whose file is gone or replaced are
// forgotten when it is read; a stretch past a file's end is cut to it. Looked at through
// `files`, which must outlive the map. User-interface thread only.
class PartMap {
  public:
    explicit PartMap(platform::FileSystem& files, std::string mapPath = {})
        : files_(&files), mapPath_(std::move(mapPath)) {}

    const std::string& mapPath() const { return mapPath_; }

    // The stretches recorded for the file at `path` that is the file `identity` names, for a
    // download of `size` bytes (any size when negative); none when the map has no entry for it
    // (another size, another file under that name, no entry at all).
    std::optional<std::vector<ByteRange>> held(const std::string& path,
                                               const platform::FileIdentity& identity,
                                               int64_t size);
    // Flushes `data` (the open file at `path`) to the disk, then records `ranges` for it and
    // saves the map. False, with the map as it was on disk, when either fails.
    bool record(platform::File& data, const std::string& path,
                const platform::FileIdentity& identity, int64_t size,
                const std::vector<ByteRange>& ranges);
    // The file no longer needs an entry (it is whole, or gone): removes it and saves the map.
    // True when there was none or the map was saved.
    bool forget(const std::string& path);

  private:
    struct Entry {
        std::string path;
        platform::FileIdentity identity;
        int64_t size = 0;
        std::vector<ByteRange> ranges;
    };
    void load();
    bool save();

    platform::FileSystem* files_;
    std::string mapPath_;
    bool loaded_ = false;
    std::vector<Entry> entries_;
};

}  // namespace tessorin
