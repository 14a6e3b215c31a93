#include "net/HostResolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <system_error>

#include "platform/AsciiText.h"
#include "platform/Clock.h"

namespace tessorin {

namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
constexpr size_t kNameSize = 256;

// `stored` is a terminated name of a slot; only ASCII letters are folded.
bool sameName(const char* stored, const std::string& name) {
    size_t i = 0;
    for (; i < name.size(); ++i) {
        if (stored[i] == '\0' || foldAscii(static_cast<unsigned char>(stored[i])) !=
                                     foldAscii(static_cast<unsigned char>(name[i])))
            return false;
    }
    return stored[i] == '\0';
}

}  // namespace

// One cached name. The user-interface thread writes `name` and `address` only while the slot
// is empty or finished; the worker reads `name` and writes `address` only while it is pending.
// `resolved` and `lastUse` are the hand-over points: each side stores its data before it
// changes them (release) and reads them before it looks at the data (acquire).
struct HostResolver::Slot {
    // Calendar seconds of the last lookup of this name; 0 marks an empty slot. Held in 64 bits
    // so that the comparisons of ages keep working after 2038.
    std::atomic<int64_t> lastUse{0};
    // 0 while the name waits for the worker, 1 once the worker is done with it.
    std::atomic<uint32_t> resolved{0};
    char name[kNameSize] = {};
    // Network byte order; all ones while unknown or when the name failed.
    uint32_t address = kNoAddress;
};

uint32_t systemHostLookup(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
        return kNoAddress;
    }
    uint32_t address = kNoAddress;
    for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr &&
            entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in found{};
            std::memcpy(&found, entry->ai_addr, sizeof found);
            address = found.sin_addr.s_addr;
            break;
        }
    }
    ::freeaddrinfo(result);
    return address;
}

HostResolver::HostResolver(int32_t slotCount, Clock& clock, HostLookup lookup)
    : slots_(slotCount > 0 ? static_cast<size_t>(slotCount) : 0),
      clock_(clock),
      hostLookup_(lookup ? std::move(lookup) : HostLookup(systemHostLookup)) {}

HostResolver::~HostResolver() {
    // A running pass stops after the name it is resolving now; the names behind it stay
    // pending. The lookup in progress is waited for, however long it takes.
    workerIdle_.store(true, std::memory_order_release);
    if (workerThread_.joinable()) workerThread_.join();
}

int32_t HostResolver::lookup(const std::string& name, uint32_t& destination) {
    // Names the slots cannot hold, and the empty name the worker never resolves, would
    // otherwise stay pending for ever.
    if (name.empty() || name.size() >= kNameSize || name.find('\0') != std::string::npos) {
        return -1;
    }
    int64_t now = clock_.calendarSeconds();
    if (now < 1) now = 1;  // 0 would make the slot look empty

    for (Slot& slot : slots_) {
        if (slot.lastUse.load(std::memory_order_acquire) == 0) continue;
        if (!sameName(slot.name, name)) continue;
        slot.lastUse.store(now, std::memory_order_release);
        if (slot.resolved.load(std::memory_order_acquire) == 1) {
            if (slot.address == kNoAddress) return -1;
            destination = slot.address;
            return 0;
        }
        startWorker();
        return 1;
    }

    // Room for a new name: the first empty slot, else the finished slot asked least recently
    // (the earlier one on equal times). Pending slots are never taken.
    Slot* chosen = nullptr;
    int64_t oldest = 0;
    for (Slot& slot : slots_) {
        int64_t used = slot.lastUse.load(std::memory_order_acquire);
        if (used == 0) {
            chosen = &slot;
            break;
        }
        if (slot.resolved.load(std::memory_order_acquire) == 1 &&
            (chosen == nullptr || used < oldest)) {
            chosen = &slot;
            oldest = used;
        }
    }
    if (chosen == nullptr) return -1;

    std::memcpy(chosen->name, name.data(), name.size());
    chosen->name[name.size()] = '\0';
    chosen->address = kNoAddress;
    chosen->resolved.store(0, std::memory_order_release);
    chosen->lastUse.store(now, std::memory_order_release);
    startWorker();
    return 1;
}

void HostResolver::startWorker() {
    // A pass is running; a name it has already passed is taken up by the next pass.
    if (!workerIdle_.load(std::memory_order_acquire)) return;
    // The last pass has finished its walk and is ending; this wait is short.
    if (workerThread_.joinable()) workerThread_.join();
    workerIdle_.store(false, std::memory_order_release);
    try {
        workerThread_ = std::thread([this] { workerPass(); });
    } catch (const std::system_error&) {
        // No thread now: the names stay pending and a later lookup tries again.
        workerIdle_.store(true, std::memory_order_release);
    }
}

void HostResolver::workerPass() {
    for (Slot& slot : slots_) {
        if (workerIdle_.load(std::memory_order_acquire)) break;
        if (slot.lastUse.load(std::memory_order_acquire) == 0) continue;
        if (slot.resolved.load(std::memory_order_acquire) != 0) continue;
        if (slot.name[0] == '\0') continue;
        uint32_t address = kNoAddress;
        try {
            address = hostLookup_(std::string(slot.name));
        } catch (...) {
            // A lookup that cannot answer counts as a name that failed.
            address = kNoAddress;
        }
        slot.address = address;
        slot.resolved.store(1, std::memory_order_release);
    }
    workerIdle_.store(true, std::memory_order_release);
}

}  // namespace tessorin
