/*
 * Keeps a list of path and identity pairs and tells whether a file on disk is still one of them.
 * The list is loaded on first use, dropping entries whose file is gone or replaced, and save
 * rewrites the whole record from memory. Adding a file saves at once, while adopting an older
 * partial leaves the saving to the caller. Two free functions turn a request path into a local
 * name and number it when that name is taken.
 */
#include "transfer/CreatedFiles.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Files.h"
#include "platform/Process.h"

namespace tessorin {

bool CreatedFiles::identityAt(const std::string& path, platform::FileIdentity& identity) {
    platform::FileStatus status;
    if (!files_->statusAt(-1, path.c_str(), false, status).ok() ||
        status.type != platform::FileType::Regular) {
        return false;
    }
    identity = status.identity;
    return true;
}

void CreatedFiles::load() {
    if (loaded_) return;
    // Set before the read, so a missing record is not looked for again and save can call load
    // freely.
    loaded_ = true;
    if (recordPath_.empty()) return;
    std::optional<std::vector<std::string>> lines = platform::readRecordLines(*files_, recordPath_);
    existed_ = lines.has_value();
    if (!lines) return;
    for (const std::string& line : *lines) {
        unsigned long long inode = 0;
        long long seconds = 0;
        unsigned int nanoseconds = 0;
        int used = 0;
        // The final %n stores the offset of the path and is not counted as a conversion: "7 100 5
        // /d/a" returns 3 with used 8. A line without a path after its numbers is skipped.
        if (std::sscanf(line.c_str(), "%llu %lld %u %n", &inode, &seconds, &nanoseconds, &used) <
                3 ||
            used <= 0 || static_cast<size_t>(used) >= line.size()) {
            continue;
        }
        Entry entry;
        entry.path = line.substr(static_cast<size_t>(used));
        entry.identity.inode = inode;
        entry.identity.bornSeconds = seconds;
        entry.identity.bornNanoseconds = nanoseconds;
        // Files that are gone, or that another file has replaced, are forgotten.
        platform::FileIdentity now;
        if (!identityAt(entry.path, now) || !(now == entry.identity)) continue;
        entries_.push_back(std::move(entry));
    }
}

bool CreatedFiles::recordExisted() {
    load();
    return existed_;
}

size_t CreatedFiles::size() {
    load();
    return entries_.size();
}

bool CreatedFiles::owns(const std::string& path, const platform::FileIdentity& identity) {
    load();
    for (const Entry& entry : entries_) {
        if (entry.path == path && entry.identity == identity) return true;
    }
    return false;
}

bool CreatedFiles::add(const std::string& path, const platform::FileIdentity& identity) {
    load();
    bool known = false;
    for (Entry& entry : entries_) {
        // A path has one entry at most: a file made again under a known name takes over its
        // identity.
        if (entry.path == path) {
            entry.identity = identity;
            known = true;
        }
    }
    if (!known) entries_.push_back(Entry{path, identity});
    return save();
}

bool CreatedFiles::adoptOlderPartial(const std::string& directory, const std::string& fileName) {
    load();
    size_t cut = fileName.find_last_of("/\\");
    std::string name = cut == std::string::npos ? fileName : fileName.substr(cut + 1);
    // A name that safeLocalName would change, such as ".profile" or "..", is refused, not adopted
    // under another name.
    if (name.empty() || safeLocalName(name) != name) return false;
    bool needsSeparator = directory.empty() || directory.back() != '/';
    std::string path = directory + (needsSeparator ? "/" : "") + name;
    platform::FileStatus status;
    if (!files_->statusAt(-1, path.c_str(), false, status).ok() ||
        status.type != platform::FileType::Regular || status.links != 1 ||
        status.owner != platform::effectiveUserId() || status.size < 0 ||
        (status.permissions & 0111) != 0) {
        return false;
    }
    const platform::FileIdentity& identity = status.identity;
    for (const Entry& entry : entries_) {
        // For a path already recorded the identity decides, and no second entry is made.
        if (entry.path == path) return entry.identity == identity;
    }
    entries_.push_back(Entry{path, identity});
    return true;
}

bool CreatedFiles::save() {
    load();
    if (recordPath_.empty()) return false;
    std::string out;
    for (const Entry& entry : entries_) {
        // A path with a line end in it could not be read back as one entry.
        if (entry.path.find('\n') != std::string::npos) continue;
        // The longest text is 20 + 20 + 10 characters, three spaces and the terminator, 54 in all.
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, "%llu %lld %u ",
                      static_cast<unsigned long long>(entry.identity.inode),
                      static_cast<long long>(entry.identity.bornSeconds),
                      entry.identity.bornNanoseconds);
        out += numbers;
        out += entry.path;
        out += '\n';
    }
    bool ok = platform::writeFileAtomically(*files_, recordPath_, out);
    // From here on recordExisted answers true, even if no record was found at the first read.
    if (ok) existed_ = true;
    return ok;
}

std::string safeLocalName(const std::string& requestPath) {
    size_t cut = requestPath.find_last_of("/\\");
    std::string name = cut == std::string::npos ? requestPath : requestPath.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return {};
    for (char& c : name) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed, and UTF-8
        // names would be filled with '_'.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '_';
    }
    if (name[0] == '.') name[0] = '_';
    return name;
}

std::string numberedName(const std::string& name, int n) {
    if (n <= 0) return name;
    std::string number = " (" + std::to_string(n) + ")";
    size_t dot = name.rfind('.');
    // "a.tar.gz" with 2 gives "a.tar (2).gz"; a dot in first place starts no extension, so ".x"
    // gives ".x (2)".
    if (dot == std::string::npos || dot == 0) return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

}  // namespace tessorin
