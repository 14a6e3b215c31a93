#include "share/SharedFileDatabase.h"

#include <limits>

#include "platform/AsciiText.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace tessorin {

namespace {

constexpr uint64_t kLargestSharedSize = std::numeric_limits<uint32_t>::max();

// The records grow by a quarter of their capacity plus 32, the directory table and the scan
// stack by 32 entries: large trees reallocate rarely, small ones stay small.
template <typename T>
void growForOneMore(std::vector<T>& items, size_t quarterFactor) {
    if (items.size() < items.capacity()) return;
    size_t capacity = items.capacity();
    items.reserve(capacity + (quarterFactor ? capacity / 4 : 0) + 32);
}

}  // namespace

std::string_view extensionOf(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return name;
    return name.substr(dot + 1);
}

std::vector<std::string> parseExtensionList(std::string_view text) {
    std::vector<std::string> result;
    size_t used = 1;  // the empty entry that ends the list
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ';' || text[i] == ' ')) ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ';' && text[i] != ' ') ++i;
        if (i == start) break;
        size_t length = i - start;
        if (used + length + 1 > kExtensionArea) break;  // the rest does not fit the area
        used += length + 1;
        result.emplace_back(text.substr(start, length));
    }
    return result;
}

SharedFileDatabase::SharedFileDatabase(const std::string& directoryList,
                                       const std::string& extensionList, Clock& clock,
                                       platform::FileSystem* files)
    : clock_(clock), files_(files != nullptr ? *files : systemFiles_) {
    setExtensions(extensionList);
    rescan(directoryList);
}

SharedFileDatabase::~SharedFileDatabase() = default;

void SharedFileDatabase::setExtensions(const std::string& extensionList) {
    extensions_ = parseExtensionList(extensionList);
}

bool SharedFileDatabase::isSharedName(std::string_view name) const {
    std::string_view extension = extensionOf(name);
    if (extension.empty()) return false;
    for (const std::string& shared : extensions_) {
        if (equalsIgnoringAsciiCase(extension, shared)) return true;
    }
    return false;
}

void SharedFileDatabase::rescan(const std::string& directoryList) {
    scanStack_.clear();  // closes every listing still open
    directories_.clear();
    directoryFirstFile_.clear();
    nameIndex_.clear();
    pathIndex_.clear();
    records_.clear();  // the storage is kept for the new scan
    names_.clear();
    totalKilobytes_ = 0;
    scanning_ = true;
    rescanWanted_ = false;
    reader_ = ReaderIdentity::current();
    directoryList_ = directoryList;
    resolvedRoots_.clear();

    // Only ';' separates; blanks belong to the paths. One trailing '/' goes, so "/" becomes
    // the root, held as the empty path. Empty pieces name nothing and are left out.
    size_t start = 0;
    for (;;) {
        size_t end = directoryList.find(';', start);
        std::string piece =
            directoryList.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) {
            if (piece.back() == '/') piece.pop_back();
            std::string resolved = platform::canonicalPath(piece.empty() ? "/" : piece);
            if (!resolved.empty()) resolvedRoots_.push_back(resolved);
            ScanFrame frame;
            frame.path = std::move(piece);
            frame.isListEntry = true;
            pushFrame(std::move(frame));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void SharedFileDatabase::pushFrame(ScanFrame frame) {
    growForOneMore(scanStack_, 0);
    scanStack_.push_back(std::move(frame));
}

bool SharedFileDatabase::insideShares(const std::string& path) const {
    for (const std::string& root : resolvedRoots_) {
        if (root == "/" || path == root ||
            (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
             path[root.size()] == '/'))
            return true;
    }
    return false;
}

int32_t SharedFileDatabase::scanStep(int32_t budgetMs) {
    if (rescanWanted_ && !scanning_) rescan(directoryList_);
    if (!scanning_) return -1;  // no clock read when there is nothing to scan
    const uint32_t deadline = clock_.tickCount() + static_cast<uint32_t>(budgetMs);
    for (;;) {
        if (scanStack_.empty()) {
            scanning_ = false;
            std::vector<ScanFrame>().swap(scanStack_);
            names_.shrink_to_fit();  // complete: the spare room of names and index goes back
            nameIndex_.shrink();
            pathIndex_.shrink();
            return fileCount();
        }
        ScanFrame frame = std::move(scanStack_.back());
        scanStack_.pop_back();
        if (!frame.listing) {
            // The directories named in the list are opened even through a link: the user chose
            // them. Below them, links to directories are never entered, so no loop can form.
            // A subdirectory is opened relative to the directory that listed it: no path is
            // looked up again, and no link swapped into the path since can lead elsewhere.
            frame.listing =
                frame.parent ? DirectoryListing::openIn(files_, *frame.parent, frame.name.c_str())
                             : DirectoryListing::open(files_, frame.path, frame.isListEntry);
            frame.parent.reset();
            if (!frame.listing) continue;  // missing or not accessible: skipped silently
        }
        DirectoryEntry entry;
        while (frame.listing->next(entry)) {
            handleEntry(frame, entry);
            // The clock wraps: "later" is a positive signed difference.
            if (static_cast<int32_t>(clock_.tickCount() - deadline) > 0) {
                // Resume this directory at its next entry; it sits above the subdirectories
                // it has shown so far, so the order never depends on the budget.
                pushFrame(std::move(frame));
                // What this step found is searchable before the step returns.
                nameIndex_.flush();
                pathIndex_.flush();
                return fileCount();
            }
        }
        // The listing is exhausted, or could not be read on (what it showed so far stays
        // indexed, and the scan goes on with the next directory); leaving the frame closes it.
    }
}

void SharedFileDatabase::handleEntry(ScanFrame& frame, const DirectoryEntry& entry) {
    std::string_view name(entry.name);
    if (entry.kind == EntryKind::Directory) {
        if (name == "." || name == "..") return;
        ScanFrame child;
        child.path.reserve(frame.path.size() + 1 + name.size());
        child.path.append(frame.path).append(1, '/').append(name);
        child.name = name;
        child.parent = frame.listing;
        pushFrame(std::move(child));
        return;
    }
    if (entry.kind != EntryKind::File || !isSharedName(name)) return;
    uint64_t size = 0;
    platform::FileStatus status;
    bool link = false;
    // Not readable, or not a regular file (a link to a directory, a FIFO, a device): not
    // shared. The size comes from the entry's status; the file itself is never opened here.
    if (frame.listing->regularFileSize(entry, reader_, size, &status, &link) != 0) return;
    // The wire carries 32-bit sizes: a file of 4 GiB or more cannot be announced truthfully.
    if (size > kLargestSharedSize) return;
    // A link is shared only when it leads to a file inside the shares (unless links outside
    // are allowed): a link to /etc/passwd in a shared folder shares nothing.
    if (link && !linksOutside_) {
        std::string target = frame.path;
        target.append(1, '/').append(name);
        if (!insideShares(platform::canonicalPath(target))) return;
    }
    addRecord(frame, name, static_cast<uint32_t>(size),
              SharedFileSeen{status.device, status.identity.inode, link});
}

void SharedFileDatabase::addRecord(ScanFrame& frame, std::string_view name, uint32_t size,
                                   const SharedFileSeen& seen) {
    // File indexes are signed 32-bit and name offsets unsigned 32-bit; past either the index
    // takes no more files rather than handing out wrong numbers.
    if (records_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return;
    if (names_.size() + name.size() + 1 > std::numeric_limits<uint32_t>::max()) return;
    if (frame.directoryIndex == -1) {
        growForOneMore(directories_, 0);
        directories_.push_back(frame.path);
        frame.directoryIndex = static_cast<int32_t>(directories_.size() - 1);
        directoryFirstFile_.push_back(static_cast<uint32_t>(records_.size()));
        pathIndex_.add(static_cast<uint32_t>(frame.directoryIndex), frame.path);
    }
    growForOneMore(records_, 1);
    Record record{static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(name.size()),
                  frame.directoryIndex, size, seen};
    names_.append(name).push_back('\0');
    nameIndex_.add(static_cast<uint32_t>(records_.size()), name);
    records_.push_back(record);
    totalKilobytes_ += size / 1024;
}

size_t SharedFileDatabase::memoryBytes() const {
    size_t bytes = records_.capacity() * sizeof(Record) + names_.capacity() +
                   directories_.capacity() * sizeof(std::string) +
                   directoryFirstFile_.capacity() * sizeof(uint32_t) + nameIndex_.memoryBytes() +
                   pathIndex_.memoryBytes();
    for (const std::string& directory : directories_) {
        if (directory.capacity() > 15) bytes += directory.capacity() + 1;  // beyond the inline room
    }
    return bytes;
}

int32_t SharedFileDatabase::totalKilobytes() const {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(totalKilobytes_ > kMax ? kMax : totalKilobytes_);
}

SharedFile SharedFileDatabase::file(int32_t index) const {
    const Record& record = records_[static_cast<size_t>(index)];
    return SharedFile{std::string_view(names_).substr(record.nameOffset, record.nameLength),
                      record.directoryIndex, record.size};
}

bool SharedFileDatabase::seenAt(int32_t index, SharedFileSeen& seen) const {
    if (index < 0 || index >= fileCount()) return false;
    seen = records_[static_cast<size_t>(index)].seen;
    return true;
}

int32_t SharedFileDatabase::fileAt(int32_t index, std::string& path) const {
    if (index < 0 || index >= fileCount()) return 1;
    SharedFile shared = file(index);
    const std::string& directory = directories_[static_cast<size_t>(shared.directoryIndex)];
    path.clear();
    path.reserve(directory.size() + 1 + shared.name.size());
    path.append(directory).append(1, '/').append(shared.name);
    return 0;
}

}  // namespace tessorin
