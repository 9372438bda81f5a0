// The local API's downloads in memory, for the front ends' tests and fuzzing: adds, states and
// speed limits as the engine's implementation would keep them, without any transfer.
#pragma once

#include "server/download_api.h"

#include <QString>

#include <algorithm>
#include <vector>

namespace velmora::test {

// Keeps the downloads in a plain vector that the calls change at once. It takes no locks, and its
// data is public, so a test can set up tasks beforehand and look at the outcome afterwards.
class MemoryDownloadApi final : public engine::DownloadApi {
public:
    std::vector<engine::ApiTask> list;
    // The requests as they came in, before add() fills in defaults; refused ones are not kept.
    std::vector<engine::ApiAddition> added;
    std::optional<qint64> downloadLimit, uploadLimit;

    std::vector<engine::ApiTask> tasks() const override { return list; }
    std::optional<engine::ApiTask> task(const QString& id) const override {
        for (const auto& t : list) {
            if (t.id == id)
                return t;
        }
        return std::nullopt;
    }
    engine::ApiOutcome add(const engine::ApiAddition& a) override {
        // A url of nothing but whitespace is refused too, and neither list changes.
        if (a.url.trimmed().isEmpty())
            return engine::ApiOutcome::failure(engine::ApiError::badRequest, "a url is required");
        added.push_back(a);
        engine::ApiTask t;
        // The list's length plus one, in hex padded to 16 digits: an empty list gives
        // 0000000000000001, one of nine gives 000000000000000a.
        t.id = QStringLiteral("%1").arg(list.size() + 1, 16, 16, QLatin1Char('0'));
        t.url = a.url;
        t.fileName = a.fileName;
        t.saveDir = a.saveDir.isEmpty() ? QStringLiteral("/downloads") : a.saveDir;
        list.push_back(t);
        return engine::ApiOutcome::success(t.id);
    }
    engine::ApiOutcome pause(const QString& id) override { return set(id, Status::paused); }
    engine::ApiOutcome resume(const QString& id) override { return set(id, Status::pending); }
    // The flag has no effect, as there are no files behind the tasks. An unchanged list length
    // shows that no task had the id.
    engine::ApiOutcome remove(const QString& id, bool) override {
        const auto before = list.size();
        std::erase_if(list, [&](const engine::ApiTask& t) { return t.id == id; });
        return before == list.size()
                   ? engine::ApiOutcome::failure(engine::ApiError::notFound, "no such download")
                   : engine::ApiOutcome::success(id);
    }
    void pauseAll() override {
        for (auto& t : list)
            t.status = Status::paused;
    }
    void resumeAll() override {
        for (auto& t : list)
            t.status = Status::pending;
    }
    std::vector<engine::ApiQueue> queues() const override {
        return {{"main", "Main", true, 3, {}}};
    }
    engine::ApiStats stats() const override {
        engine::ApiStats s;
        for (const auto& t : list) {
            // Each test adds 0 or 1, so one pass over the list yields all the counts.
            s.active += engine::isActiveStatus(t.status);
            s.waiting += engine::isWaitingStatus(t.status);
            s.stopped += engine::isStoppedStatus(t.status);
            s.downloadSpeed += t.speed;
        }
        return s;
    }
    // A limit that is not passed keeps its earlier value, so one direction can be changed alone.
    void setSpeedLimits(std::optional<qint64> down, std::optional<qint64> up) override {
        if (down)
            downloadLimit = down;
        if (up)
            uploadLimit = up;
    }
    QString version() const override { return QStringLiteral("test"); }

private:
    using Status = bindings::WireTaskStatus;
    // Sets the status whatever it was before, so pausing a paused task succeeds as well; only an
    // unknown id fails.
    engine::ApiOutcome set(const QString& id, Status status) {
        for (auto& t : list) {
            if (t.id == id) {
                t.status = status;
                return engine::ApiOutcome::success(id);
            }
        }
        return engine::ApiOutcome::failure(engine::ApiError::notFound, "no such download");
    }
};

}  // namespace velmora::test
