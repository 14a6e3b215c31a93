#include "transfer/PartMap.h"

#include <algorithm>
#include <cstdio>

#include "platform/Files.h"

namespace tessorin {

namespace {

// "b-e,b-e" read strictly: ascending, non-empty, within `size`; nothing when any is not.
std::optional<std::vector<ByteRange>> parseRanges(const std::string& text, int64_t size) {
    std::vector<ByteRange> ranges;
    if (text == "-") return ranges;
    int64_t last = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        long long begin = 0;
        long long end = 0;
        int used = 0;
        if (std::sscanf(text.c_str() + pos, "%lld-%lld%n", &begin, &end, &used) != 2 || used <= 0)
            return std::nullopt;
        if (begin < last || end <= begin || end > size) return std::nullopt;
        ranges.push_back({begin, end});
        last = end;
        pos += static_cast<size_t>(used);
        if (pos < text.size()) {
            if (text[pos] != ',') return std::nullopt;
            ++pos;
        }
    }
    return ranges;
}

}  // namespace

void PartMap::load() {
    if (loaded_) return;
    loaded_ = true;
    if (mapPath_.empty()) return;
    std::optional<std::vector<std::string>> lines = platform::readRecordLines(*files_, mapPath_);
    if (!lines) return;
    for (const std::string& line : *lines) {
        unsigned long long inode = 0;
        long long seconds = 0;
        unsigned int nanoseconds = 0;
        long long size = 0;
        int usedNumbers = 0;
        if (std::sscanf(line.c_str(), "%llu %lld %u %lld %n", &inode, &seconds, &nanoseconds, &size,
                        &usedNumbers) < 4 ||
            usedNumbers <= 0 || size < 0) {
            continue;
        }
        size_t rangesEnd = line.find(' ', static_cast<size_t>(usedNumbers));
        if (rangesEnd == std::string::npos || rangesEnd + 1 >= line.size()) continue;
        std::optional<std::vector<ByteRange>> ranges =
            parseRanges(line.substr(static_cast<size_t>(usedNumbers),
                                    rangesEnd - static_cast<size_t>(usedNumbers)),
                        size);
        if (!ranges) continue;
        Entry entry;
        entry.path = line.substr(rangesEnd + 1);
        entry.identity.inode = inode;
        entry.identity.bornSeconds = seconds;
        entry.identity.bornNanoseconds = nanoseconds;
        entry.size = size;
        entry.ranges = std::move(*ranges);
        // A file that is gone or replaced holds nothing of what its entry says.
        platform::FileStatus status;
        if (!files_->statusAt(-1, entry.path.c_str(), false, status).ok() ||
            status.type != platform::FileType::Regular || !(status.identity == entry.identity)) {
            continue;
        }
        // Nor does a stretch past the file's end.
        for (ByteRange& range : entry.ranges) range.end = std::min(range.end, status.size);
        std::erase_if(entry.ranges,
                      [](const ByteRange& range) { return range.end <= range.begin; });
        std::erase_if(entries_, [&](const Entry& other) { return other.path == entry.path; });
        entries_.push_back(std::move(entry));
    }
}

std::optional<std::vector<ByteRange>> PartMap::held(const std::string& path,
                                                    const platform::FileIdentity& identity,
                                                    int64_t size) {
    load();
    for (const Entry& entry : entries_) {
        if (entry.path == path && entry.identity == identity && (size < 0 || entry.size == size))
            return entry.ranges;
    }
    return std::nullopt;
}

bool PartMap::record(platform::File& data, const std::string& path,
                     const platform::FileIdentity& identity, int64_t size,
                     const std::vector<ByteRange>& ranges) {
    load();
    if (mapPath_.empty() || path.find('\n') != std::string::npos) return false;
    // The bytes first: a map that reached the disk before them would claim what a crash lost.
    if (!data.sync().ok()) return false;
    std::vector<Entry> before = entries_;
    std::erase_if(entries_, [&](const Entry& entry) { return entry.path == path; });
    entries_.push_back(Entry{path, identity, size, ranges});
    if (save()) return true;
    entries_ = std::move(before);
    return false;
}

bool PartMap::forget(const std::string& path) {
    load();
    if (std::erase_if(entries_, [&](const Entry& entry) { return entry.path == path; }) == 0)
        return true;
    return save();
}

bool PartMap::save() {
    if (mapPath_.empty()) return false;
    std::string out;
    for (const Entry& entry : entries_) {
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, "%llu %lld %u %lld ",
                      static_cast<unsigned long long>(entry.identity.inode),
                      static_cast<long long>(entry.identity.bornSeconds),
                      entry.identity.bornNanoseconds, static_cast<long long>(entry.size));
        out += numbers;
        if (entry.ranges.empty()) out += '-';
        for (size_t i = 0; i < entry.ranges.size(); ++i) {
            if (i > 0) out += ',';
            out +=
                std::to_string(entry.ranges[i].begin) + "-" + std::to_string(entry.ranges[i].end);
        }
        out += ' ';
        out += entry.path;
        out += '\n';
    }
    return platform::writeFileAtomically(*files_, mapPath_, out);
}

}  // namespace tessorin
