#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/TextList.h"

namespace tessorin {

// The entry a nearly empty host catcher falls back to: a host-cache server, port 8015. The
// reserved .invalid domain never resolves, so a fresh servent never dials a stranger's
// machine by accident; users join by typing a known servent's address in the network view.
inline constexpr const char* kDefaultHostCacheEntry = "hostcache.tessorin.invalid:8015";
// Entries learned from Pongs are added only while the catcher holds fewer than this.
inline constexpr size_t kMaxLearnedHosts = 512;

// The servent's memory of addresses of other servents: host texts (host ":" port), in the
// order they were learned; never sorted. Its entries say when they change (entries().changed()).
// User-interface thread only.
class HostCatcher {
  public:
    size_t size() const { return entries_.size(); }
    // The entry at `index` (0 first); the index must be below size().
    const std::string& entry(size_t index) const { return entries_[index]; }
    // Every entry, and the change reports a list box showing them subscribes to.
    const TextList& entries() const { return entries_; }
    // Appends at the end.
    void append(const std::string& text) { entries_.pushBack(text); }
    // Puts `text` first, marked as a servent of the local network (found by local discovery),
    // unless an entry holds it already: then that entry is marked. The marks are kept for the
    // last kMaxLocalHosts texts marked.
    void offerLocal(const std::string& text);
    // The index of the first entry marked local, or size() when none is.
    size_t firstLocal() const;
    // Removes the entry at `index`, keeping the order of the rest; an index outside does nothing.
    void remove(size_t index) { entries_.remove(index); }
    void clear() {
        entries_.clear();
        local_.clear();
    }
    // True when an entry equals `text` as sameHostText compares them.
    bool containsIgnoringCase(const std::string& text) const;

    // The hosts worth trying again once every entry is gone: those the servent was started
    // with and those it linked to, at most kMaxRememberedHosts (the oldest give way). The
    // default host-cache entry is never kept. clear() leaves them.
    void remember(const std::string& text);
    const std::vector<std::string>& remembered() const { return remembered_; }
    // The wait before the remembered hosts are offered again: it starts when the catcher is
    // found empty while links are short, doubles after each offer up to kMaxRetryWaitMs, and
    // a new link resets it.
    struct Retry {
        bool waiting = false;
        uint32_t since = 0;  // tick count the wait started at
        uint32_t waitMs = 0;
    };
    Retry& retry() { return retry_; }
    const Retry& retry() const { return retry_; }

    static constexpr size_t kMaxLocalHosts = 64;
    static constexpr size_t kMaxRememberedHosts = 32;
    static constexpr uint32_t kFirstRetryWaitMs = 30000;
    static constexpr uint32_t kMaxRetryWaitMs = 240000;

  private:
    TextList entries_;
    std::vector<std::string> local_;       // the texts marked local, oldest first
    std::vector<std::string> remembered_;  // oldest first
    Retry retry_;
};

// Host texts compare ignoring the case of ASCII letters only (other bytes as they are).
bool sameHostText(const std::string& a, const std::string& b);

// The same test with this servent's addresses given: the local addresses of its peer links in
// network byte order (empty: no links) and the forced address (-1: none in force).
int32_t isReachableFrom(const std::string& addressText, const std::vector<uint32_t>& linkAddresses,
                        int32_t forcedAddress);

}  // namespace tessorin
