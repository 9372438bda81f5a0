// A few background threads for blocking work (feed fetches, webhook deliveries, probes of the
// system) so that the engine thread never waits on the network.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::engine {

class WorkerPool {
public:
    // A job gets the pool's stop flag and should return soon after it is set.
    using Job = std::function<void(const std::atomic<bool>& stopping)>;

    explicit WorkerPool(int threads);
    ~WorkerPool();

    void run(Job job);
    // Sets the stop flag, drops queued jobs and waits for running ones.
    void stop();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

}  // namespace velmora::engine
