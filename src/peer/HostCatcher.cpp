#include "peer/HostCatcher.h"

#include <string_view>

#include "net/Connection.h"
#include "platform/AsciiText.h"

namespace tessorin {

namespace {

// The first `length` characters of both texts are the same (a shorter text ends the comparison,
// and then both must end there).
bool samePrefix(std::string_view a, std::string_view b, size_t length) {
    return a.substr(0, length) == b.substr(0, length);
}

std::string dotted(uint32_t networkOrderAddress) {
    std::string text;
    if (!formatDottedAddress(networkOrderAddress, text)) text.clear();
    return text;
}

// The length of the network prefix a private or loopback address must share with one of this
// servent's addresses, or 0 for an address taken as public.
size_t privatePrefixLength(std::string_view text) {
    const size_t n = text.size();
    if (text.starts_with("10.")) {
        size_t i = 3;
        while (i < n && text[i] != '.') ++i;
        if (i < n) ++i;
        while (i < n && text[i] != '.') ++i;
        return (i < n && i + 1 < n) ? i + 1 : 3;
    }
    if (text.starts_with("192.168.")) {
        size_t i = 8;
        while (i < n && text[i] != '.') ++i;
        return (i < n && i + 1 < n) ? i + 1 : 8;
    }
    if (text.starts_with("127.")) return 4;
    return 0;
}

}  // namespace

bool sameHostText(const std::string& a, const std::string& b) {
    return equalsIgnoringAsciiCase(a, b);
}

void HostCatcher::offerLocal(const std::string& text) {
    bool marked = false;
    for (const std::string& local : local_) marked = marked || sameHostText(local, text);
    if (!marked) {
        if (local_.size() >= kMaxLocalHosts) local_.erase(local_.begin());
        local_.push_back(text);
    }
    if (!containsIgnoringCase(text)) entries_.pushFront(text);
}

size_t HostCatcher::firstLocal() const {
    if (local_.empty()) return size();
    for (size_t i = 0; i < entries_.size(); ++i) {
        for (const std::string& local : local_) {
            if (sameHostText(local, entries_[i])) return i;
        }
    }
    return size();
}

void HostCatcher::remember(const std::string& text) {
    if (text.empty() || sameHostText(text, kDefaultHostCacheEntry)) return;
    for (auto it = remembered_.begin(); it != remembered_.end(); ++it) {
        if (sameHostText(*it, text)) {
            remembered_.erase(it);  // moves to the newest place
            break;
        }
    }
    if (remembered_.size() >= kMaxRememberedHosts) remembered_.erase(remembered_.begin());
    remembered_.push_back(text);
}

bool HostCatcher::containsIgnoringCase(const std::string& text) const {
    for (const std::string& entry : entries_) {
        if (sameHostText(entry, text)) return true;
    }
    return false;
}

int32_t isReachableFrom(const std::string& addressText, const std::vector<uint32_t>& linkAddresses,
                        int32_t forcedAddress) {
    size_t prefix = privatePrefixLength(addressText);
    if (prefix == 0) return 1;
    for (uint32_t local : linkAddresses) {
        if (prefix == 0) break;
        if (samePrefix(dotted(local), addressText, prefix)) prefix = 0;
    }
    if (linkAddresses.empty()) prefix = 0;
    if (forcedAddress != -1 &&
        samePrefix(dotted(static_cast<uint32_t>(forcedAddress)), addressText, prefix)) {
        return 1;
    }
    return prefix == 0 ? 1 : 0;
}

}  // namespace tessorin
