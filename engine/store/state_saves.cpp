/*
 * Writes state files and repeats the writes that failed. A failure leaves an entry under the
 * file's path; while its wait runs, save only swaps in newer text, and retryDue, which has to be
 * called from time to time, writes it once due. The mutex is not held during the disk write.
 */
#include "store/state_saves.h"

#include <algorithm>
#include <vector>

namespace velmora::engine {

namespace {

constexpr std::chrono::milliseconds kLongestDelay{60 * 1000};

}  // namespace

StateSaves::StateSaves(Log log) : log_(std::move(log)) {}

bool StateSaves::save(const StateFile& file, const Json& json) {
    return save(file, json.dump(1));
}

bool StateSaves::save(const StateFile& file, std::string text) {
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(file.path());
        if (it != pending_.end() && Clock::now() < it->second.retryAt) {
            it->second.text = std::move(text);  // written when the wait is over
            return false;
        }
    }
    return write(file, text);
}

void StateSaves::retryDue() {
    // Copied out first, because write locks the same mutex and may erase entries from the map.
    std::vector<std::pair<StateFile, std::string>> due;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (const auto& [path, p] : pending_) {
            if (now >= p.retryAt)
                due.emplace_back(p.file, p.text);
        }
    }
    for (const auto& [file, text] : due)
        write(file, text);
}

bool StateSaves::write(const StateFile& file, const std::string& text) {
    std::string error;
    const bool ok = file.saveText(text, &error);
    std::lock_guard lock(mutex_);
    auto it = pending_.find(file.path());
    if (ok) {
        if (it != pending_.end()) {
            pending_.erase(it);
            if (last_ && last_->path == file.path())
                last_->ongoing = false;
            // The log callback runs with the mutex held, so it must not call back into this
            // object.
            log_(QStringLiteral("state file %1 saved again")
                     .arg(QString::fromStdString(file.path())));
        }
        return true;
    }
    // Only a first failure or a changed reason is logged, so repeated attempts do not fill the
    // log.
    const bool news = it == pending_.end() || it->second.error != error;
    if (it == pending_.end()) {
        it = pending_.emplace(file.path(), Pending{file, text, error, {}, firstDelay_}).first;
    } else {
        it->second.text = text;
        it->second.error = error;
        // With a first delay of 1 s the waits are 1, 2, 4, 8, 16, 32 and then 60 s.
        it->second.delay = std::min(kLongestDelay, it->second.delay * 2);
    }
    it->second.retryAt = Clock::now() + it->second.delay;
    last_ = Failure{file.path(), error, QDateTime::currentDateTime(), true};
    if (news) {
        log_(QStringLiteral("cannot save the state file %1 (%2); trying again")
                 .arg(QString::fromStdString(file.path()), QString::fromStdString(error)));
    }
    return false;
}

std::optional<StateSaves::Failure> StateSaves::lastFailure() const {
    std::lock_guard lock(mutex_);
    return last_;
}

}  // namespace velmora::engine
