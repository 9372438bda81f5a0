/*
 * Tracks each connection as waiting or in service. admit starts the wait, promote ends it, wait
 * returns a served connection to waiting, and release forgets it from either state. Waiting ones
 * are held by id and by deadline, with a count per named peer; unwait removes them from all three
 * together.
 */
#include "server/admission.h"

namespace velmora::engine {

ConnectionAdmission::Admitted ConnectionAdmission::admit(Id id, const std::string& peer,
                                                         Clock::time_point now) {
    Admitted out;
    // Checked before any eviction, so a refused newcomer costs nobody else their place. With a cap
    // of 2, a peer's third waiting connection is turned away.
    if (limits_.maxWaitingPerPeer > 0 && !peer.empty()) {
        auto it = waitingPerPeer_.find(peer);
        if (it != waitingPerPeer_.end() && it->second >= limits_.maxWaitingPerPeer)
            return out;
    }
    while (limits_.maxWaiting > 0 && waiting_.size() >= limits_.maxWaiting &&
           !byDeadline_.empty()) {
        // Copied out first, since unwait erases the entry it came from.
        const Id oldest = byDeadline_.begin()->second;
        unwait(oldest);
        out.dropped.push_back(oldest);
    }
    const Clock::time_point deadline = now + limits_.firstFrame;
    waiting_[id] = {peer, deadline};
    byDeadline_.emplace(deadline, id);
    if (!peer.empty())
        ++waitingPerPeer_[peer];
    out.admitted = true;
    return out;
}

void ConnectionAdmission::unwait(Id id) {
    auto it = waiting_.find(id);
    if (it == waiting_.end())
        return;
    // Several connections can share a deadline, so the range is searched for this id; erasing by
    // key would drop the others too.
    auto [from, to] = byDeadline_.equal_range(it->second.deadline);
    for (auto d = from; d != to; ++d) {
        if (d->second == id) {
            byDeadline_.erase(d);
            break;
        }
    }
    if (!it->second.peer.empty()) {
        auto count = waitingPerPeer_.find(it->second.peer);
        // Peers with nothing waiting leave the map, which keeps it from growing with every peer
        // ever seen.
        if (count != waitingPerPeer_.end() && --count->second == 0)
            waitingPerPeer_.erase(count);
    }
    waiting_.erase(it);
}

// Repeating it for a connection in service is harmless. When the service is full the connection
// stays waiting under its old deadline until released or expired.
bool ConnectionAdmission::promote(Id id) {
    if (inService_.count(id))
        return true;
    if (limits_.maxInService > 0 && inService_.size() >= limits_.maxInService)
        return false;
    unwait(id);
    inService_.insert(id);
    return true;
}

void ConnectionAdmission::wait(Id id, Clock::time_point now) {
    if (!inService_.erase(id))
        return;
    const Clock::time_point deadline = now + limits_.firstFrame;
    // The empty peer keeps this wait out of the per-peer counts, and unwait skips them likewise.
    waiting_[id] = {std::string(), deadline};
    byDeadline_.emplace(deadline, id);
}

void ConnectionAdmission::release(Id id) {
    unwait(id);
    inService_.erase(id);
}

std::vector<ConnectionAdmission::Id> ConnectionAdmission::expire(Clock::time_point now) {
    std::vector<Id> out;
    // A deadline equal to now has passed. Each unwait removes the front entry, which moves the
    // loop on.
    while (!byDeadline_.empty() && byDeadline_.begin()->first <= now) {
        const Id id = byDeadline_.begin()->second;
        unwait(id);
        out.push_back(id);
    }
    return out;
}

std::optional<ConnectionAdmission::Clock::time_point> ConnectionAdmission::nextDeadline() const {
    if (byDeadline_.empty())
        return std::nullopt;
    return byDeadline_.begin()->first;
}

std::optional<ConnectionAdmission::Id> ConnectionAdmission::oldestWaiting() const {
    if (byDeadline_.empty())
        return std::nullopt;
    return byDeadline_.begin()->second;
}

}  // namespace velmora::engine
