#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "share/DirectoryListing.h"
#include "share/TrigramIndex.h"

namespace tessorin {

class Clock;
class QueryHitWriter;
struct QueryHitInfo;

// One shared file as the index knows it. The name is a view into the database's own storage:
// it stays valid until the next scanStep, rescan or the database's destruction.
struct SharedFile {
    std::string_view name;       // the file's name without its directory
    int32_t directoryIndex = 0;  // index into the directory table
    uint32_t size = 0;           // length in bytes; files of 4 GiB or more are never shared
};

// What the scan saw of a shared file, which an upload checks before it sends a byte: the file
// it opens must be that very file (device and inode), and reached through a final link only
// when the scan found one there.
struct SharedFileSeen {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool throughLink = false;
};

// The longest extension list kept: the extensions with a terminating NUL each, then an empty
// entry, fill at most this many bytes. Extensions past the first one that no longer fits are
// ignored.
inline constexpr size_t kExtensionArea = 256;
// At most this many words are taken from one query text.
inline constexpr int kMaxQueryWords = 9;

// The extension of a file name: the text after its last '.', the whole name when it has none,
// and empty when it ends in '.'.
std::string_view extensionOf(std::string_view name);

// Parses an extension list: runs of ';' and ' ' separate the entries, which keep their order
// and their case. What does not fit kExtensionArea is dropped.
std::vector<std::string> parseExtensionList(std::string_view text);

// The words of a query text, in order, at most kMaxQueryWords: letters folded to lower case,
// digits, and double-quoted text kept whole with its blanks. Never contains an empty word.
std::vector<std::string> extractWords(std::string_view text);

// A file name in the form the local search compares names in: ASCII letters in lower case,
// every other byte as it is. Names the search cannot tell apart have the same form.
std::string searchFoldedName(std::string_view name);

// Whether `word` occurs in `text`: the first two characters compared with bit 0x20 ignored
// (the text's end counting as a NUL after its last character, so a one-character word only
// matches a character that ends the text or stands before a blank), the rest ignoring ASCII
// case. An empty word or an empty text never matches.
bool wordMatches(std::string_view word, std::string_view text);

// The index of shared files by file index, built by an incremental scan of the shared
// directories. Created and used on the user-interface thread only; there is no lock.
class SharedFileDatabase {
  public:
    // Takes the hits of a search, in file-index order; false when it can hold no more.
    class HitSink {
      public:
        virtual bool take(uint32_t index, std::string_view name, uint32_t size) = 0;

      protected:
        ~HitSink() = default;
    };

    // Parses the extension list, then starts a scan of the directory list; the first
    // records appear at the first scan step. The directories are listed through `files`, the
    // system's when null. The clock and the file system are not owned and must outlive it.
    SharedFileDatabase(const std::string& directoryList, const std::string& extensionList,
                       Clock& clock, platform::FileSystem* files = nullptr);
    // Closes any listing still open.
    ~SharedFileDatabase();
    SharedFileDatabase(const SharedFileDatabase&) = delete;
    SharedFileDatabase& operator=(const SharedFileDatabase&) = delete;

    // Replaces the shared extensions; the files already indexed stay until the next rescan.
    void setExtensions(const std::string& extensionList);
    // Abandons any scan in progress, empties the index and starts scanning the ';'-separated
    // directory list; the last directory of the list is scanned first.
    void rescan(const std::string& directoryList);
    // Scans until the clock passes now + budgetMs (tested after each directory entry, so a
    // step that finds a directory handles at least one entry). -1 when no scan runs, else
    // fileCount after the step; the step that finishes the scan still returns fileCount.
    int32_t scanStep(int32_t budgetMs);
    // 0 and the full path (directory '/' name) for a valid index; 1 and no path otherwise.
    int32_t fileAt(int32_t index, std::string& path) const;
    // What the scan saw of file `index`; false for an invalid index.
    bool seenAt(int32_t index, SharedFileSeen& seen) const;
    // Whether a link in a shared directory is shared when it leads outside every shared
    // directory (off: only links that stay inside are). Applies from the next rescan.
    void setLinksOutside(bool allowed) { linksOutside_ = allowed; }
    // How many threads list and stat the directories of a scan while the scan steps feed
    // what they found into the index (1: the steps list them themselves). The index comes out
    // the same either way: the same files under the same indices. With more than one, a scan
    // takes the extensions and the link rule as they stood when it started, and the file
    // system must take calls from several threads at once. Applies to a scan that has not
    // taken its first step yet (the one the constructor starts, too) and to every later one.
    void setWalkers(int32_t walkers) { walkers_ = walkers < 1 ? 1 : walkers; }
    // A shared file was found changed or swapped since the scan: the shares are scanned again
    // at the next scan step (once, however often it is asked).
    void requestRescan() const { rescanWanted_ = true; }
    int32_t fileCount() const { return static_cast<int32_t>(records_.size()); }
    // Sum of each size / 1024; held at the largest 32-bit value rather than wrapping.
    int32_t totalKilobytes() const;
    // Appends to `results`, in file-index order, every file whose name or whose directory
    // path holds every word of `text`, at most `limit` of them (none for 0, no bound when
    // negative). The text is taken up to its first NUL. Works through the index of name and
    // path sequences, so its cost follows the candidates rather than the number of files.
    void search(const std::string& text, QueryHitInfo& results, int32_t limit) const;
    // The same hits written straight into a QueryHit's payload (up to the 255 it can hold),
    // without a copy of any name in between.
    void search(const std::string& text, QueryHitWriter& results, int32_t limit) const;
    // The same results by one pass over every file: the reference the index must agree with.
    void searchLinear(const std::string& text, QueryHitInfo& results, int32_t limit) const;
    // Bytes the database holds on the heap for its files, directories and index.
    size_t memoryBytes() const;

    // Whether a scan is in progress.
    bool scanning() const { return scanning_ || rescanWanted_; }
    // Whether a file of this name would be shared under the current extensions.
    bool isSharedName(std::string_view name) const;
    const std::vector<std::string>& extensions() const { return extensions_; }
    // The record at a valid index (0 to fileCount - 1); the name is valid as SharedFile says.
    SharedFile file(int32_t index) const;
    // The directory table: only directories in which the scan found a shared file, in the
    // order they were found. The root directory "/" is held as the empty text.
    int32_t directoryCount() const { return static_cast<int32_t>(directories_.size()); }
    const std::string& directoryAt(int32_t index) const {
        return directories_[static_cast<size_t>(index)];
    }

  private:
    // The shared directories as given and with every link resolved; links found below them
    // are shared only when what they lead to lies inside one of the resolved ones.
    std::string directoryList_;
    std::vector<std::string> resolvedRoots_;
    bool linksOutside_ = false;
    mutable bool rescanWanted_ = false;
    bool insideShares(const std::string& path) const;
    struct ScanJob;
    struct HeldListing;
    struct ScanContext;
    class WalkerPool;
    struct Record {
        uint32_t nameOffset;  // into names_, which holds each name followed by a NUL
        uint32_t nameLength;
        int32_t directoryIndex;
        uint32_t size;
        SharedFileSeen seen;
    };
    // One directory waiting to be scanned or being scanned.
    struct ScanFrame {
        std::shared_ptr<DirectoryListing> listing;  // none until the directory is opened
        // The listing of the directory this one was found in, kept open while any of its
        // subdirectories waits, which is opened relative to it; none for a list entry.
        std::shared_ptr<const DirectoryListing> parent;
        std::string name;  // the last component of the path, for the open relative to parent
        int32_t directoryIndex = -1;  // -1 until it holds a shared file
        std::string path;             // without a trailing '/'; "" is the root
        bool isListEntry = false;     // named in the directory list itself
        // With walker threads: the listing they make of this directory, and how many of the
        // files it found are in the index so far (the path comes from it once it is done;
        // a frame of the directory list has it from the start).
        std::shared_ptr<ScanJob> job;
        size_t nextFile = 0;
    };
    int32_t scanStepWalked(int32_t budgetMs);
    // The walkers of this scan, if it has any, at its first step.
    void startWalkers();

    bool openListing(ScanFrame& frame);
    void handleEntry(ScanFrame& frame, const DirectoryEntry& entry);
    void addRecord(ScanFrame& frame, std::string_view name, uint32_t size,
                   const SharedFileSeen& seen);
    void pushFrame(ScanFrame frame);
    std::string_view nameOf(const Record& record) const {
        return std::string_view(names_).substr(record.nameOffset, record.nameLength);
    }
    bool appendHit(HitSink& results, uint32_t index) const {
        const Record& record = records_[index];
        // The stored name never holds a '/', so it is already the part after the last one.
        return results.take(index, nameOf(record), record.size);
    }
    void searchInto(const std::string& text, HitSink& results, int32_t limit) const;
    // The storage a search works in, kept from one search to the next (searches run on the
    // database's one thread, one at a time).
    struct SearchScratch;
    struct SearchScratchDeleter {
        void operator()(SearchScratch* scratch) const;
    };
    mutable std::unique_ptr<SearchScratch, SearchScratchDeleter> scratch_;

    Clock& clock_;
    platform::SystemFileSystem systemFiles_;
    platform::FileSystem& files_;
    std::vector<std::string> extensions_;
    std::vector<Record> records_;
    std::string names_;
    std::vector<std::string> directories_;
    // A directory's files are consecutive (its listing is read to the end before any other
    // directory's): directory d holds the files from directoryFirstFile_[d] up to the next
    // directory's first file.
    std::vector<uint32_t> directoryFirstFile_;
    TrigramIndex nameIndex_;  // the names, numbered by file index
    TrigramIndex pathIndex_;  // the directory paths, numbered by directory index
    int64_t totalKilobytes_ = 0;
    std::vector<ScanFrame> scanStack_;
    bool scanning_ = false;
    ReaderIdentity reader_;  // taken at each rescan
    int32_t walkers_ = 1;
    bool walkersStarted_ = false;  // whether this scan's first step has set up its walkers
    std::shared_ptr<const ScanContext> context_;  // what the walkers of this scan share
    // Last: its threads are stopped before anything they read goes.
    std::unique_ptr<WalkerPool> pool_;
};

}  // namespace tessorin
