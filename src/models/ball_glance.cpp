/*
 * Condenses the downloads into what a small status ball needs: a speed text, a count and an
 * overall progress. The controller recomputes these whenever the downloads report a change,
 * compares the result with the last one it published, and emits its own signal just when the two
 * differ. Theme changes bypass that comparison and raise a revision counter instead. After
 * disposal neither route has an effect.
 */
#include "models/ball_glance.h"

#include "models/download_controller.h"

#include <QHashFunctions>

#include <cmath>

namespace velmora {

size_t qHash(const BallActiveSpec& spec, size_t seed) {
    // Unknown progress hashes as -1, which keeps it apart from a known progress of 0.0.
    return qHashMulti(seed, spec.speedText, spec.activeCount, spec.progress.value_or(-1.0));
}

const BallGlanceState& BallGlanceState::idle() {
    static const BallGlanceState state;
    return state;
}

QString ballSpeedText(qint64 bytesPerSecond) {
    if (bytesPerSecond <= 0)
        return QStringLiteral("—");
    return DownloadTask::formatBytes(bytesPerSecond) + QStringLiteral("/s");
}

std::optional<double> ballAggregateProgress(const QList<DownloadTask>& tasks) {
    qint64 total = 0;
    qint64 done = 0;
    for (const auto& task : tasks) {
        // A task of unknown size stays out of both sums, since its bytes without a total would
        // push the fraction up.
        if (!isActiveOrQueued(task.status()) || task.totalBytes() <= 0)
            continue;
        total += task.totalBytes();
        done += task.downloadedBytes();
    }
    if (total <= 0)
        return std::nullopt;
    // Integer hundredths: 1 of 3 must read 0.33, never a 0.34 from binary rounding.
    const auto hundredths = static_cast<qint64>((static_cast<__int128>(done) * 100) / total);
    // With 2 of 3 bytes done the division gives 66, hence 0.66. The product above is 128 bits wide
    // because done * 100 could overflow qint64.
    return static_cast<double>(hundredths) / 100.0;
}

FloatingBallController::FloatingBallController(DownloadController& downloads, QObject* parent)
    : QObject(parent), downloads_(&downloads) {
    subscription_ = connect(&downloads, &DownloadController::changed, this,
                            &FloatingBallController::onDownloadsChanged);
    // Takes in downloads that are already running, as the signal reports later changes only.
    onDownloadsChanged();
}

FloatingBallController::~FloatingBallController() {
    dispose();
}

void FloatingBallController::dispose() {
    if (disposed_)
        return;
    disposed_ = true;
    disconnect(subscription_);
}

void FloatingBallController::onThemeChanged() {
    if (disposed_)
        return;
    ++themeRevision_;
    emit changed();
}

void FloatingBallController::onDownloadsChanged() {
    if (disposed_)
        return;
    const int n = downloads_->activeCount();
    if (n > 0) {
        BallActiveSpec spec{ballSpeedText(downloads_->totalDownloadSpeed()), n,
                            ballAggregateProgress(downloads_->tasks())};
        // Progress too small to alter the rounded values ends here without a signal.
        if (lastActive_ && lastSpec_ == spec)
            return;
        // This copy must come before the move below, which empties `spec`.
        lastSpec_ = spec;
        lastActive_ = true;
        state_ = BallGlanceState{true, std::move(spec)};
        emit changed();
        return;
    }
    if (!lastActive_)
        return;
    lastSpec_.reset();
    lastActive_ = false;
    state_ = BallGlanceState::idle();
    emit changed();
}

}  // namespace velmora
