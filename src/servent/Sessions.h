#pragma once
#include <cstdint>

#include "peer/Guid.h"

namespace tessorin {

// The running Update: the Ping this servent sent to learn the network's totals, whose Pongs
// alone are counted, and when the last Update began. User-interface thread only.
class PingSession {
  public:
    // The GUID of the last Update's Ping; zero before the first was sent.
    const Guid& guid() const { return guid_; }
    // Whether a Pong with `guid` answers the last Update's Ping (none before the first).
    bool answeredBy(const Guid& guid) const { return !guid_.isZero() && guid == guid_; }
    // The tick count at which the last Update began or was asked for; 0 before.
    uint32_t startedAt() const { return startedAt_; }

    // An Update begins (or is posted to run after the tick) at `now`.
    void start(uint32_t now) { startedAt_ = now; }
    // Its Ping went out with `guid`.
    void sent(const Guid& guid) { guid_ = guid; }

  private:
    Guid guid_;
    uint32_t startedAt_ = 0;
};

// The running search: the GUID of the last Query the user sent; only its hits are shown.
// User-interface thread only.
class SearchSession {
  public:
    // Zero before the first search went out.
    const Guid& guid() const { return guid_; }
    // Whether a Query Hit with `guid` answers the last search (none before the first).
    bool answeredBy(const Guid& guid) const { return !guid_.isZero() && guid == guid_; }
    // A search's Query went out with `guid`; the hits of earlier ones are not shown from now.
    void sent(const Guid& guid) { guid_ = guid; }

  private:
    Guid guid_;
};

}  // namespace tessorin
