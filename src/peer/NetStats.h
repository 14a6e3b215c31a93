#pragma once
#include <cstdint>

namespace tessorin {

// Process-wide message and transfer counters shown by the views.
struct NetStats {
    // Adds to one of the counters with 32-bit wrap-around: past 2^31 - 1 a counter goes on
    // from -2^31 (the views show it unsigned), and a peer may report any 32-bit figure.
    static void add(int32_t& counter, uint32_t amount = 1) {
        counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + amount);
    }

    int32_t messagesReceived = 0;  // messages completely received from any peer
    int32_t localSearches = 0;     // Queries passed to the local search
    int32_t messagesDropped = 0;   // messages refused by a full send queue
    int32_t requestsLate = 0;      // received requests dropped for waiting too long
    int32_t requestsFull = 0;      // received requests dropped for want of room to hold them
    int32_t downloadCount = 0;     // downloads started
    int32_t uploadCount = 0;       // "GET " requests accepted for upload
    int32_t pingHosts = 0;         // servents that answered the last Update ping, this one included
    int32_t pingFiles = 0;         // files they share
    int64_t pingKilobytes = 0;     // kilobytes (1024 bytes) they share, as their Pongs say
};

}  // namespace tessorin
