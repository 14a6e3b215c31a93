/*
 * Runs password checks on worker threads. submit() queues a job and starts the threads if none
 * exist; work() takes jobs in order, stores the result, frees the slot and calls `done`. The
 * queue, the count and the stop flag are shared under mutex_.
 */
#include "LoginWorker.h"

#include <sodium.h>

namespace tessorin::web {

LoginWorker::~LoginWorker() {
    stop();
}

bool LoginWorker::submit(std::shared_ptr<Check> check, std::function<void()> done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || inFlight_ >= kMaxAtOnce) return false;
        ++inFlight_;
        jobs_.push_back(Job{std::move(check), std::move(done)});
        if (threads_.empty()) {
            for (int i = 0; i < kMaxAtOnce; ++i) threads_.emplace_back([this] { work(); });
        }
    }
    wake_.notify_one();
    return true;
}

int LoginWorker::inFlight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inFlight_;
}

void LoginWorker::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without holding mutex_, which the workers need to finish their jobs.
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared so that a later submit() is accepted and starts new threads.
    stopping_ = false;
}

void LoginWorker::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Checks already taken are finished even when stopping: their requests wait.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        Check& check = *job.check;
        check.matched = !check.hash.empty() && !check.password.empty() &&
                        crypto_pwhash_str_verify(check.hash.c_str(), check.password.data(),
                                                 check.password.size()) == 0;
        // The release store makes `matched` visible to a thread that loads `finished` with
        // acquire.
        check.finished.store(true, std::memory_order_release);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Freed before done(), so the request it resumes no longer counts as in flight.
            --inFlight_;
        }
        job.done();
    }
}

}  // namespace tessorin::web
