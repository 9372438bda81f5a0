#pragma once

#include "models/download_task.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace velmora {

class DownloadController;

// What the floating ball shows while downloads run.
struct BallActiveSpec {
    QString speedText;
    int activeCount = 0;
    // Done fraction of the active tasks with a known size, rounded down to hundredths.
    std::optional<double> progress;

    bool operator==(const BallActiveSpec&) const = default;
};

size_t qHash(const BallActiveSpec& spec, size_t seed = 0);

struct BallGlanceState {
    bool active = false;
    std::optional<BallActiveSpec> spec;  // present exactly when active

    static const BallGlanceState& idle();
};

// "1.5 MB/s", or an em dash when nothing moves.
QString ballSpeedText(qint64 bytesPerSecond);
std::optional<double> ballAggregateProgress(const QList<DownloadTask>& tasks);

// Condenses the downloads into the ball's glance state and counts theme changes, so that
// cached pictures of an older theme are told apart. Notifies only on a real change.
class FloatingBallController : public QObject {
    Q_OBJECT
public:
    explicit FloatingBallController(DownloadController& downloads, QObject* parent = nullptr);
    ~FloatingBallController() override;

    const BallGlanceState& state() const { return state_; }
    int themeRevision() const { return themeRevision_; }

    // Called by whoever watches the theme.
    void onThemeChanged();
    void dispose();

signals:
    void changed();

private:
    void onDownloadsChanged();

    DownloadController* downloads_;
    QMetaObject::Connection subscription_;
    BallGlanceState state_ = BallGlanceState::idle();
    std::optional<BallActiveSpec> lastSpec_;
    bool lastActive_ = false;
    bool disposed_ = false;
    int themeRevision_ = 0;
};

}  // namespace velmora
