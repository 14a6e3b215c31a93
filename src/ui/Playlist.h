#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace tessorin {

// The playlist the search view hands to the media player: one HTTP link per chosen result,
// pointing straight at the servent that holds the file.
// Each running servent writes its own, "tessorin-<process id>.m3u", so that instances and
// users never share one.
inline constexpr const char* kPlaylistPrefix = "tessorin-";
inline constexpr const char* kPlaylistSuffix = ".m3u";
// The first line of every playlist.
inline constexpr const char* kPlaylistHeader = "#EXTM3U\n";

// One chosen result: its file name and its location text (address:port:index:servent id).
struct PlaylistEntry {
    std::string fileName;
    std::string location;
};

// The line "http://%s:%d/get/%d/%s\n" for one result (the port as an unsigned 16-bit
// number, the name unchanged), or nothing when the location names no file (Location::valid:
// no file index, or one below 0 or above 2^31 - 1), or the host or the name holds a line break (it
// would split the line and smuggle a second link into the list).
std::optional<std::string> playlistLine(const PlaylistEntry& entry);

// Writes the playlist to `path`: a new file is written beside it and renamed over it, so a
// link planted at `path` is replaced and never followed, and a reader never sees half a
// list. The file is private to the user and starts with "#EXTM3U". Returns the number of links
// written (0 leaves a playlist of the header alone), or -1 when the file could not be written (then
// nothing changed): a full disk, a missing directory, any failed write, sync, close or rename.
int32_t writePlaylist(platform::FileSystem& files, const std::string& path,
                      const std::vector<PlaylistEntry>& entries);

}  // namespace tessorin
