// The local API's downloads through the engine's task service: additions are checked here, in
// one place for all three front ends (file names as the download dialog checks them, folders
// only where downloads belong), then made with the same messages as the screens send.
#pragma once

#include "server/download_api.h"

#include <QStringList>

namespace velmora::engine {

class Engine;

// A folder from a request: absolute, and the same as or below one of `roots` once both are
// resolved (symbolic links and ".." included). The allowed folders keep the downloads where the
// user put them, so a request steered by a hostile page cannot write into ~/.config/autostart.
bool isAllowedSaveDir(const QString& dir, const QStringList& roots);

class TaskApi final : public DownloadApi {
public:
    explicit TaskApi(Engine& engine) : engine_(engine) {}

    std::vector<ApiTask> tasks() const override;
    std::optional<ApiTask> task(const QString& id) const override;
    ApiOutcome add(const ApiAddition& addition) override;
    ApiOutcome pause(const QString& id) override;
    ApiOutcome resume(const QString& id) override;
    ApiOutcome remove(const QString& id, bool deleteFile) override;
    void pauseAll() override;
    void resumeAll() override;
    std::vector<ApiQueue> queues() const override;
    ApiStats stats() const override;
    void setSpeedLimits(std::optional<qint64> download, std::optional<qint64> upload) override;
    QString version() const override;

    // The default download folder, the categories' and the queues' folders.
    QStringList saveRoots() const;

private:
    void control(const QString& id, bindings::TaskAction action);

    Engine& engine_;
};

}  // namespace velmora::engine
