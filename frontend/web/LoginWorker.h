#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessorin::web {

// Checks login passwords away from the servent's thread: a password hash takes tens of
// milliseconds, which the tick must never wait for. A few worker threads take the checks one
// at a time; at most kMaxAtOnce checks are taken or running at once, and a check beyond that
// is refused at once (the caller answers it "busy"). Each check's result is handed to its
// `done` function on the worker thread, which must only hand it on (the web interface resumes
// the suspended request, whose handler reads the result on the servent's thread).
class LoginWorker {
  public:
    static constexpr int kMaxAtOnce = 2;

    // One check: the password against the stored hash. `matched` is written on the worker
    // thread before `finished` is set; the requester reads it once `finished` is true.
    struct Check {
        std::string password;
        std::string hash;
        bool matched = false;
        std::atomic<bool> finished{false};
    };

    LoginWorker() = default;
    ~LoginWorker();
    LoginWorker(const LoginWorker&) = delete;
    LoginWorker& operator=(const LoginWorker&) = delete;

    // Queues a check; false when kMaxAtOnce are already taken (only the servent's thread
    // submits, so a check of inFlight() before it holds). The threads start with the first
    // check.
    bool submit(std::shared_ptr<Check> check, std::function<void()> done);
    // Checks taken and not yet finished.
    int inFlight() const;
    // Finishes the checks taken (their `done` runs) and ends the threads.
    void stop();

  private:
    struct Job {
        std::shared_ptr<Check> check;
        std::function<void()> done;
    };
    void work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    int inFlight_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tessorin::web
