#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tessorin {

class Application;

// The servent's memory of addresses of other servents: host texts (host ":" port), in the
// order they were learned. User-interface thread only.
class HostCatcher {
public:
    size_t size() const { return entries_.size(); }
    const std::string& entry(size_t index) const { return entries_[index]; }
    void append(const std::string& text) { entries_.push_back(text); }
    void remove(size_t index) { entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index)); }
    void clear() { entries_.clear(); }

private:
    std::vector<std::string> entries_;
};

// Offers an address learned from a Pong (network byte order); appended as "%s:%d" when it is
// new, reachable and the catcher holds fewer than 512 entries.
void offerHost(Application& app, uint32_t address, uint16_t port);
// 1 when the address text may be used: public, or private/loopback sharing its network
// prefix with an address of this servent; 0 otherwise.
int32_t isReachableAddress(Application& app, const std::string& addressText);

// The net file beside the program: known hosts and unfinished downloads.
void loadNetFile(Application& app);
void saveNetFile(Application& app);

}  // namespace tessorin
