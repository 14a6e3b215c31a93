#pragma once
#include <cstdint>
#include <string>

namespace tessorin {

class Application;
class Clock;
struct QueryHitInfo;

// The index of shared files by file index, built by an incremental scan of the shared
// directories. User-interface thread only.
class SharedFileDatabase {
public:
    // Parses the extension list, then starts a scan of the directory list; the first
    // records appear at the first scan step.
    SharedFileDatabase(const std::string& directoryList, const std::string& extensionList, Clock& clock);
    ~SharedFileDatabase();
    SharedFileDatabase(const SharedFileDatabase&) = delete;
    SharedFileDatabase& operator=(const SharedFileDatabase&) = delete;

    void setExtensions(const std::string& extensionList);
    void rescan(const std::string& directoryList);
    // -1 when no scan runs, else fileCount after the step.
    int32_t scanStep(int32_t budgetMs);
    // 0 and the full path for a valid index; 1 otherwise.
    int32_t fileAt(int32_t index, std::string& path) const;
    int32_t fileCount() const { return fileCount_; }
    int32_t totalKilobytes() const { return totalKilobytes_; }
    void search(const std::string& text, QueryHitInfo& results, int32_t limit) const;

private:
    Clock& clock_;
    int32_t fileCount_ = 0;
    int32_t totalKilobytes_ = 0;
};

// Tick step: one 50 ms scan step, shown as "Files scanned: %d" while a scan runs.
void scanTick(Application& app);

}  // namespace tessorin
