#include "share/SharedFileDatabase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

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

bool nameHasExtension(std::string_view name, const std::vector<std::string>& extensions) {
    std::string_view extension = extensionOf(name);
    if (extension.empty()) return false;
    for (const std::string& shared : extensions) {
        if (equalsIgnoringAsciiCase(extension, shared)) return true;
    }
    return false;
}

bool pathInside(const std::vector<std::string>& roots, const std::string& path) {
    for (const std::string& root : roots) {
        if (root == "/" || path == root ||
            (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
             path[root.size()] == '/'))
            return true;
    }
    return false;
}

// Whether the listed entry `entry` of the directory at `directory` is a file to share, and
// what it is: readable, a regular file (itself or what its link leads to) below 4 GiB, and a
// link only when it stays inside the shares or links outside are allowed. The size comes
// from the entry's status; the file itself is never opened.
bool examineFile(const DirectoryListing& listing, const DirectoryEntry& entry,
                 const ReaderIdentity& reader, const std::vector<std::string>& roots,
                 bool linksOutside, const std::string& directory, uint32_t& size,
                 SharedFileSeen& seen) {
    uint64_t found = 0;
    platform::FileStatus status;
    bool link = false;
    if (listing.regularFileSize(entry, reader, found, &status, &link) != 0) return false;
    // The wire carries 32-bit sizes: a file of 4 GiB or more cannot be announced truthfully.
    if (found > kLargestSharedSize) return false;
    // A link to /etc/passwd in a shared folder shares nothing.
    if (link && !linksOutside) {
        std::string target = directory;
        target.append(1, '/').append(entry.name);
        if (!pathInside(roots, platform::canonicalPath(target))) return false;
    }
    size = static_cast<uint32_t>(found);
    seen = SharedFileSeen{status.device, status.identity.inode, link};
    return true;
}

}  // namespace

// What the walkers of one scan read and never change.
struct SharedFileDatabase::ScanContext {
    platform::FileSystem& files;
    std::vector<std::string> extensions;
    std::vector<std::string> roots;
    bool linksOutside = false;
    ReaderIdentity reader;
};

// A directory's listing kept open for its subdirectories, which are opened relative to it, and
// how many of them are still to be opened (under the pool's lock).
struct SharedFileDatabase::HeldListing {
    std::unique_ptr<DirectoryListing> listing;
    size_t unopened = 0;
};

// One directory for a walker: where it is, and what the walker found in it, including a job
// for each of its subdirectories. A walker writes the findings; the scan step reads them
// only after the pool has said the job is done.
struct SharedFileDatabase::ScanJob {
    std::shared_ptr<const ScanContext> context;
    std::shared_ptr<HeldListing> parent;  // opened relative to it, when set
    std::string name;
    std::string path;
    bool isListEntry = false;
    // The place of the directory in the order the scan steps take them: each step of the path
    // from the directory list down, with the last one listed first (0). A directory comes
    // before everything below it and before the siblings listed ahead of it.
    std::vector<uint32_t> order;
    struct Found {
        uint32_t nameOffset;
        uint32_t nameLength;
        uint32_t size;
        SharedFileSeen seen;
    };
    // The findings.
    std::string names;  // each shared file's name, NUL after each
    std::vector<Found> files;
    std::vector<std::shared_ptr<ScanJob>> subdirectories;  // in listing order
    std::shared_ptr<HeldListing> held;                     // theirs, while any waits
    // Set under the pool's lock after the findings are written; read without it by the step.
    std::atomic<bool> done{false};

    std::string_view nameAt(uint32_t offset, uint32_t length) const {
        return std::string_view(names).substr(offset, length);
    }

    // Whether this job comes after `other` in the steps' order.
    bool after(const ScanJob& other) const {
        return std::lexicographical_compare(other.order.begin(), other.order.end(), order.begin(),
                                            order.end());
    }

    void walk() {
        const ScanContext& scan = *context;
        std::unique_ptr<DirectoryListing> listing =
            parent ? DirectoryListing::openIn(scan.files, *parent->listing, name.c_str())
                   : DirectoryListing::open(scan.files, path, isListEntry);
        if (!listing) return;
        DirectoryEntry entry;
        while (listing->next(entry)) {
            std::string_view entryName(entry.name);
            if (entry.kind == EntryKind::Directory) {
                if (entryName == "." || entryName == "..") continue;
                if (subdirectories.empty()) subdirectories.reserve(16);
                auto child = std::make_shared<ScanJob>();
                child->context = context;
                child->name = entryName;
                child->path.reserve(path.size() + 1 + entryName.size());
                child->path.append(path).append(1, '/').append(entryName);
                subdirectories.push_back(std::move(child));
                continue;
            }
            if (entry.kind != EntryKind::File || !nameHasExtension(entryName, scan.extensions))
                continue;
            Found found{static_cast<uint32_t>(names.size()),
                        static_cast<uint32_t>(entryName.size()),
                        0,
                        {}};
            if (!examineFile(*listing, entry, scan.reader, scan.roots, scan.linksOutside, path,
                             found.size, found.seen))
                continue;
            if (files.empty()) {
                // Room for a typical album at once rather than growth in small steps.
                files.reserve(16);
                names.reserve(512);
            }
            names.append(entryName).push_back('\0');
            files.push_back(found);
        }
        if (subdirectories.empty()) return;  // the listing is needed no more: it closes now
        held = std::make_shared<HeldListing>();
        held->listing = std::move(listing);
        held->unopened = subdirectories.size();
        const size_t count = subdirectories.size();
        for (size_t i = 0; i < count; ++i) {
            ScanJob& child = *subdirectories[i];
            child.parent = held;
            child.order.reserve(order.size() + 1);
            child.order = order;
            child.order.push_back(static_cast<uint32_t>(count - 1 - i));
        }
    }
};

// The walker threads. They take the waiting directory that comes first in the steps' order
// (the one a step needs next, or the nearest after it), hand over the jobs of the
// subdirectories they find as they go, and run ahead of the scan steps by at most kAhead
// directories and kOpen listings kept open for subdirectories (a descriptor each), except
// for the directory a step waits for.
class SharedFileDatabase::WalkerPool {
  public:
    explicit WalkerPool(int32_t threads) : walkers_(static_cast<size_t>(threads)) {
        for (size_t i = 0; i < walkers_; ++i) threads_.emplace_back([this] { run(); });
    }
    ~WalkerPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    WalkerPool(const WalkerPool&) = delete;
    WalkerPool& operator=(const WalkerPool&) = delete;

    void submit(std::shared_ptr<ScanJob> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pushLocked(std::move(job));
        }
        work_.notify_one();
    }
    // Whether `job` is done, waiting for it up to `waitMs` of real time.
    bool waitFor(ScanJob& job, int32_t waitMs) {
        // Most often the walkers are ahead: no lock is taken then.
        if (job.done.load(std::memory_order_acquire)) return true;
        std::unique_lock<std::mutex> lock(mutex_);
        if (job.done.load()) return true;
        wanted_ = &job;
        // Walkers held back by the limits may take it; the others take it anyway when idle.
        if (limited()) work_.notify_all();
        done_.wait_for(lock, std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs),
                       [&] { return job.done.load(); });
        wanted_ = nullptr;
        return job.done.load();
    }
    // The scan step has taken a finished job's findings into the index.
    void consumed() {
        // Walkers wait for a step only at the limit: only then is the lock taken, so that the
        // wake-up cannot fall between a walker's test and its wait.
        if (ahead_.fetch_sub(1, std::memory_order_relaxed) < kAhead) return;
        { std::lock_guard<std::mutex> lock(mutex_); }
        work_.notify_one();
    }

  private:
    static constexpr size_t kAhead = 8192;
    static constexpr size_t kOpen = 256;

    // The waiting jobs form a heap whose top is the first in the steps' order.
    static bool later(const std::shared_ptr<ScanJob>& a, const std::shared_ptr<ScanJob>& b) {
        return a->after(*b);
    }
    bool limited() const { return ahead_ >= kAhead || open_ >= kOpen; }
    void pushLocked(std::shared_ptr<ScanJob> job) {
        pending_.push_back(std::move(job));
        std::push_heap(pending_.begin(), pending_.end(), later);
    }
    std::shared_ptr<ScanJob> takeLocked() {
        if (pending_.empty()) return nullptr;
        // Past the limits only the job a step waits for is taken; nothing waits before it, so
        // it is the first.
        if (limited() && pending_.front().get() != wanted_) return nullptr;
        std::pop_heap(pending_.begin(), pending_.end(), later);
        std::shared_ptr<ScanJob> job = std::move(pending_.back());
        pending_.pop_back();
        return job;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            std::shared_ptr<ScanJob> job;
            work_.wait(lock, [&] { return stopping_ || (job = takeLocked()) != nullptr; });
            if (stopping_) return;
            ++ahead_;
            lock.unlock();
            job->walk();
            // The parent's listing closes with its last subdirectory opened, outside the lock.
            std::shared_ptr<HeldListing> parent = std::move(job->parent);
            lock.lock();
            if (parent && --parent->unopened == 0) --open_;
            if (job->held) ++open_;
            for (const std::shared_ptr<ScanJob>& child : job->subdirectories) pushLocked(child);
            job->done.store(true, std::memory_order_release);
            // Only a step waits for a job, and only for the one it wants; an idle walker for
            // each new job (a wake-up of no one costs next to nothing).
            if (wanted_ == job.get()) done_.notify_one();
            for (size_t i = 0; i < job->subdirectories.size() && i < walkers_; ++i)
                work_.notify_one();
            job.reset();  // the step holds it as well: no findings go here
            if (parent) {
                lock.unlock();
                parent.reset();
                lock.lock();
            }
        }
    }

    const size_t walkers_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::vector<std::shared_ptr<ScanJob>> pending_;  // a heap: see later()
    const ScanJob* wanted_ = nullptr;
    // Taken and not yet consumed; changed by walkers under the lock, by the step without.
    std::atomic<size_t> ahead_{0};
    size_t open_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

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
    return nameHasExtension(name, extensions_);
}

void SharedFileDatabase::rescan(const std::string& directoryList) {
    // The walkers of the scan abandoned finish the directory they are in and stop.
    pool_.reset();
    context_.reset();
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
    walkersStarted_ = false;  // at the scan's first step, with the settings as they are then
}

void SharedFileDatabase::startWalkers() {
    walkersStarted_ = true;
    if (walkers_ <= 1 || scanStack_.empty()) return;
    context_ = std::make_shared<const ScanContext>(
        ScanContext{files_, extensions_, resolvedRoots_, linksOutside_, reader_});
    pool_ = std::make_unique<WalkerPool>(walkers_);
    // The directories of the list: the last is scanned first.
    const size_t count = scanStack_.size();
    for (size_t i = 0; i < count; ++i) {
        ScanFrame& frame = scanStack_[i];
        auto job = std::make_shared<ScanJob>();
        job->context = context_;
        job->path = frame.path;
        job->isListEntry = frame.isListEntry;
        job->order.push_back(static_cast<uint32_t>(count - 1 - i));
        frame.job = job;
        pool_->submit(std::move(job));
    }
}

int32_t SharedFileDatabase::scanStepWalked(int32_t budgetMs) {
    const uint32_t deadline = clock_.tickCount() + static_cast<uint32_t>(budgetMs);
    auto pastDeadline = [&] { return static_cast<int32_t>(clock_.tickCount() - deadline) > 0; };
    auto paused = [&] {
        nameIndex_.flush();
        pathIndex_.flush();
        return fileCount();
    };
    for (;;) {
        if (scanStack_.empty()) {
            scanning_ = false;
            std::vector<ScanFrame>().swap(scanStack_);
            pool_.reset();
            context_.reset();
            names_.shrink_to_fit();
            nameIndex_.shrink();
            pathIndex_.shrink();
            return fileCount();
        }
        ScanFrame& frame = scanStack_.back();
        ScanJob& job = *frame.job;
        if (frame.nextFile == 0) {
            // The step waits for the walkers no longer than its budget: the tick goes on.
            int32_t left = static_cast<int32_t>(deadline - clock_.tickCount());
            if (!pool_->waitFor(job, left)) return paused();
            // Done: the walker has let go of the path.
            if (frame.path.empty()) frame.path = std::move(job.path);
        }
        // The directory's files in the order it listed them, as the steps would add them.
        while (frame.nextFile < job.files.size()) {
            const ScanJob::Found& found = job.files[frame.nextFile++];
            addRecord(frame, job.nameAt(found.nameOffset, found.nameLength), found.size,
                      found.seen);
            if (pastDeadline()) return paused();
        }
        // Then its subdirectories, pushed in the order listed, so the last is scanned first.
        std::shared_ptr<ScanJob> done = std::move(frame.job);
        scanStack_.pop_back();
        pool_->consumed();
        for (std::shared_ptr<ScanJob>& child : done->subdirectories) {
            ScanFrame next;
            next.job = std::move(child);
            pushFrame(std::move(next));
        }
        if (pastDeadline()) return paused();
    }
}

void SharedFileDatabase::pushFrame(ScanFrame frame) {
    growForOneMore(scanStack_, 0);
    scanStack_.push_back(std::move(frame));
}

bool SharedFileDatabase::insideShares(const std::string& path) const {
    return pathInside(resolvedRoots_, path);
}

int32_t SharedFileDatabase::scanStep(int32_t budgetMs) {
    if (rescanWanted_ && !scanning_) rescan(directoryList_);
    if (!scanning_) return -1;  // no clock read when there is nothing to scan
    if (!walkersStarted_) startWalkers();
    if (pool_) return scanStepWalked(budgetMs);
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
    // Not readable, or not a regular file (a link to a directory, a FIFO, a device): not
    // shared.
    uint32_t size = 0;
    SharedFileSeen seen;
    if (!examineFile(*frame.listing, entry, reader_, resolvedRoots_, linksOutside_, frame.path,
                     size, seen))
        return;
    addRecord(frame, name, size, seen);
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
