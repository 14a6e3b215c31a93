#pragma once
#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/HostResolver.h"

namespace tessorin::test::net {

// A name lookup for the resolver's worker that a test scripts: known names answer with their
// address, others fail; while held, every lookup waits (at most ten seconds, so that a broken
// test cannot hang) until the test releases it. Records the names asked, in order.
class ScriptedLookup {
  public:
    static uint32_t loopback(int lastOctet = 1) { return htonl(0x7F000000u | (lastOctet & 0xFF)); }

    void answer(const std::string& name, uint32_t address) {
        std::lock_guard lock(mutex_);
        addresses_[name] = address;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits until `count` lookups have started; false when they did not in time.
    bool waitStarted(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return asked_.size() >= count; });
    }
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    size_t returned() const {
        std::lock_guard lock(mutex_);
        return returned_;
    }

    HostLookup function() {
        return [this](const std::string& name) { return run(name); };
    }

  private:
    uint32_t run(const std::string& name) {
        std::unique_lock lock(mutex_);
        asked_.push_back(name);
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_; });
        auto found = addresses_.find(name);
        ++returned_;
        return found == addresses_.end() ? 0xFFFFFFFFu : found->second;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, uint32_t> addresses_;
    std::vector<std::string> asked_;
    size_t returned_ = 0;
    bool held_ = false;
};

}  // namespace tessorin::test::net
