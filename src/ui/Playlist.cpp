/*
 * Turns chosen search results into a list of HTTP links and writes it to disk in one step.
 * writePlaylist gathers the whole text in memory, asking playlistLine for each entry and passing
 * over those that give no line.
 */
#include "ui/Playlist.h"

#include "peer/Location.h"
#include "platform/Files.h"

namespace tessorin {

namespace {

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

std::optional<std::string> playlistLine(const PlaylistEntry& entry) {
    Location parsed = Location::parse(entry.location);
    if (!parsed.valid) return std::nullopt;
    if (hasLineBreak(parsed.host) || hasLineBreak(entry.fileName)) return std::nullopt;
    std::string line = "http://" + parsed.host + ":" + std::to_string(parsed.port) + "/get/" +
                       std::to_string(parsed.fileIndex) + "/" + entry.fileName + "\n";
    return line;
}

int32_t writePlaylist(platform::FileSystem& files, const std::string& path,
                      const std::vector<PlaylistEntry>& entries) {
    std::string contents = kPlaylistHeader;
    // Counts links, not entries: three entries of which one has an invalid location give 2, and an
    // empty list gives 0 with the header still written.
    int32_t lines = 0;
    for (const PlaylistEntry& entry : entries) {
        if (std::optional<std::string> line = playlistLine(entry)) {
            contents += *line;
            ++lines;
        }
    }
    // Replaced whole, by a file private to the user: a link planted at the name is replaced
    // and never followed.
    if (!platform::writeFileAtomically(files, path, contents, true)) return -1;
    return lines;
}

}  // namespace tessorin
