/*
 * Worker threads take jobs from one shared queue in the order given, until stop() empties it and
 * joins them.
 */
#include "workers.h"

namespace velmora::engine {

WorkerPool::WorkerPool(int threads) {
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
    stop();
}

void WorkerPool::run(Job job) {
    {
        std::lock_guard lock(mutex_);
        // After stop() a new job is dropped silently.
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerPool::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a worker about to wait can't miss the wake-up.
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
        if (t.joinable())
            t.join();
    }
    threads_.clear();
}

void WorkerPool::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs unlocked, so a job may itself call run().
        job(stopping_);
    }
}

}  // namespace velmora::engine
