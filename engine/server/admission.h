// Who may hold a connection to one of the engine's listeners (the local port, the pairing
// link, the browser host's socket). A new connection waits until it shows a valid first frame
// or a complete request; waiting connections have a deadline and a cap (the oldest is dropped
// to make room), optionally a cap per peer (the newcomer is refused), and the connections in
// service have a cap of their own. Bookkeeping only: the listener closes what it is told to.
// Not thread-safe; each listener keeps one from one thread or under its own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmora::engine {

struct AdmissionLimits {
    std::chrono::milliseconds firstFrame{5000};  // to show a valid first frame
    size_t maxWaiting = 256;
    size_t maxWaitingPerPeer = 0;  // 0: no cap per peer; peers named "" are never capped
    size_t maxInService = 32;      // 0: no cap
};

class ConnectionAdmission {
public:
    using Id = uint64_t;
    using Clock = std::chrono::steady_clock;

    explicit ConnectionAdmission(AdmissionLimits limits) : limits_(limits) {}

    struct Admitted {
        bool admitted = false;
        std::vector<Id> dropped;  // older waiting connections to close now
    };
    Admitted admit(Id id, const std::string& peer, Clock::time_point now);
    // The connection showed its valid first frame. False when the service is full: the caller
    // refuses it and releases it.
    bool promote(Id id);
    // An in-service connection waits again (for its next request), with a fresh deadline.
    void wait(Id id, Clock::time_point now);
    void release(Id id);
    // The waiting connections whose deadline has passed, released.
    std::vector<Id> expire(Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;
    std::optional<Id> oldestWaiting() const;

    bool isWaiting(Id id) const { return waiting_.count(id) > 0; }
    bool isInService(Id id) const { return inService_.count(id) > 0; }
    size_t waitingCount() const { return waiting_.size(); }
    size_t inServiceCount() const { return inService_.size(); }
    const AdmissionLimits& limits() const { return limits_; }

private:
    struct Waiting {
        std::string peer;
        Clock::time_point deadline;
    };
    void unwait(Id id);

    AdmissionLimits limits_;
    std::unordered_map<Id, Waiting> waiting_;
    std::multimap<Clock::time_point, Id> byDeadline_;  // oldest first
    std::unordered_map<std::string, size_t> waitingPerPeer_;
    std::unordered_set<Id> inService_;
};

}  // namespace velmora::engine
