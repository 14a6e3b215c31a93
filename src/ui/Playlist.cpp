#include "ui/Playlist.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ui/DecimalText.h"

namespace tessorin {

namespace {

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

ParsedLocation parseLocation(const std::string& location) {
    ParsedLocation parsed;
    size_t first = location.find(':');
    parsed.host = location.substr(0, first);
    if (first == std::string::npos) return parsed;
    parsed.port = leadingDecimal(location, first + 1);
    size_t second = location.find(':', first + 1);
    if (second == std::string::npos) return parsed;
    parsed.hasFileIndex = true;
    parsed.fileIndex = leadingDecimal(location, second + 1);
    return parsed;
}

std::optional<std::string> playlistLine(const PlaylistEntry& entry) {
    ParsedLocation parsed = parseLocation(entry.location);
    if (!parsed.hasFileIndex || parsed.fileIndex < 0) return std::nullopt;
    if (hasLineBreak(parsed.host) || hasLineBreak(entry.fileName)) return std::nullopt;
    unsigned port = static_cast<uint16_t>(parsed.port);
    std::string line = "http://" + parsed.host + ":" + std::to_string(port) + "/get/" +
                       std::to_string(parsed.fileIndex) + "/" + entry.fileName + "\n";
    return line;
}

int32_t writePlaylist(const std::string& path, const std::vector<PlaylistEntry>& entries) {
    std::string contents;
    int32_t lines = 0;
    for (const PlaylistEntry& entry : entries) {
        if (std::optional<std::string> line = playlistLine(entry)) {
            contents += *line;
            ++lines;
        }
    }
    // A fresh file of our own (mode 0600), renamed over the name: whatever someone put at
    // that name, a link included, is replaced rather than written through.
    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    bool ok = writeAll(fd, contents);
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temporary.c_str());
        return -1;
    }
    return lines;
}

}  // namespace tessorin
