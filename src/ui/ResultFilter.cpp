/*
 * Decides whether a found file is shown, from its name's extension and its size in bytes. passes
 * gets the kind from kindOfName, which searches the tables behind extensionsOf; bytesOf turns an
 * amount and its unit into the bytes that the bounds are held in. Nothing here keeps state between
 * calls.
 */
#include "ui/ResultFilter.h"

#include <array>

#include "platform/AsciiText.h"

namespace tessorin {

namespace {

constexpr std::string_view kAudio[] = {"mp3",  "mp2", "mpa", "wav", "ogg", "oga",  "opus",
                                       "flac", "aac", "m4a", "wma", "aif", "aiff", "mid",
                                       "midi", "ra",  "ape", "mod", "au",  "snd"};
constexpr std::string_view kVideo[] = {"avi",  "mpg", "mpeg", "mp4",  "m4v", "mkv",
                                       "mov",  "qt",  "wmv",  "asf",  "rm",  "ogv",
                                       "webm", "flv", "vob",  "divx", "3gp", "ts"};
constexpr std::string_view kArchive[] = {"zip", "rar", "7z",   "tar", "gz",  "tgz", "bz2", "tbz",
                                         "xz",  "txz", "zst",  "lz",  "lzh", "lha", "arj", "ace",
                                         "cab", "sit", "sitx", "z",   "iso", "deb", "rpm"};

}  // namespace

const char* fileKindName(FileKind kind) {
    switch (kind) {
        case FileKind::Any:
            return "Any";
        case FileKind::Audio:
            return "Audio";
        case FileKind::Video:
            return "Video";
        case FileKind::Archive:
            return "Archive";
        case FileKind::Other:
            return "Other";
    }
    return "Any";
}

// The spans point at constant tables that last as long as the program, so callers may keep them.
std::span<const std::string_view> extensionsOf(FileKind kind) {
    switch (kind) {
        case FileKind::Audio:
            return kAudio;
        case FileKind::Video:
            return kVideo;
        case FileKind::Archive:
            return kArchive;
        case FileKind::Any:
        case FileKind::Other:
            break;
    }
    return {};
}

FileKind kindOfName(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    // A leading dot starts a name, not an extension; a trailing one ends it with none.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size())
        return FileKind::Other;
    // Only the last extension counts: "backup.tar.GZ" gives "GZ", which matches "gz" and makes it
    // an Archive. Kinds are tried in order, so an extension put in two tables would take the
    // first.
    const std::string_view extension = fileName.substr(dot + 1);
    for (FileKind kind : {FileKind::Audio, FileKind::Video, FileKind::Archive}) {
        for (std::string_view known : extensionsOf(kind)) {
            if (equalsIgnoringAsciiCase(extension, known)) return kind;
        }
    }
    return FileKind::Other;
}

const char* sizeUnitName(SizeUnit unit) {
    switch (unit) {
        case SizeUnit::Kilobytes:
            return "kB";
        case SizeUnit::Megabytes:
            return "MB";
        case SizeUnit::Gigabytes:
            return "GB";
    }
    return "kB";
}

int64_t bytesOf(uint32_t amount, SizeUnit unit) {
    // Indexed by the unit's number, so the order must follow SizeUnit. The largest amount,
    // 4,294,967,295 GB, is about 4.29e18 bytes and still fits in 64 signed bits.
    constexpr std::array<int64_t, kSizeUnitCount> kFactor = {1000, 1000 * 1000, 1000 * 1000 * 1000};
    return static_cast<int64_t>(amount) * kFactor[static_cast<size_t>(unit)];
}

bool ResultFilter::passes(std::string_view fileName, std::optional<int64_t> bytes) const {
    // Any is tested first because kindOfName never returns it; without that test an open filter
    // would hide every file.
    if (kind != FileKind::Any && kindOfName(fileName) != kind) return false;
    if (!minBytes && !maxBytes) return true;
    if (!bytes) return false;
    if (minBytes && *bytes < *minBytes) return false;
    if (maxBytes && *bytes > *maxBytes) return false;
    return true;
}

}  // namespace tessorin
