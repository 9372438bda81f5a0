// The client side of the floating ball: turns it on and off with its setting, decides whether
// the host shows it (the show-while-active rule), keeps the host's picture current (one render
// at a time, a wave while downloads run, cached static looks) and handles what the host reports
// (clicks, moves, the menu, drops).
#pragma once

#include "models/ball_glance.h"
#include "platform/method_channel.h"
#include "services/link/external_download_service.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class SettingsProvider;
class Timer;

enum class BallVariant { idle, active, dragTarget };

// Physical pixels, 4 bytes per pixel (R, G, B, A, premultiplied), rows top down, no gaps.
struct BallImage {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

// Everything one picture of the ball depends on.
struct BallLook {
    BallVariant variant = BallVariant::idle;
    std::optional<BallActiveSpec> spec;
    double wavePhase = 0;
    double waveLevel = 0;
    double ratio = 1.0;
    bool dark = true;
    int themeRevision = 0;
};

// What the service needs from the layers above it; the application fills it.
struct FloatingBallPorts {
    // A call to the host's ball panel; the answer arrives later.
    std::function<void(const QString& method, const QVariant& args, MethodReply reply)> callHost;
    std::function<BallImage(const BallLook& look)> render;
    // The main window's device pixel ratio (1 without one) and whether its theme is dark.
    std::function<double()> pixelRatio;
    std::function<bool()> isDark;
    std::function<bool()> mainWindowVisible;
    // Shows and raises the main window; `done` tells whether that worked.
    std::function<void(std::function<void(bool ok)> done)> restoreMainWindow;
    QuickDialogPort quickDialog;
    std::function<void(const QString& path, const QString& saveDir)> sendTorrentFile;
    // Keeps the tray's ball switch in step, and the application's graceful exit.
    std::function<void()> refreshTray;
    std::function<void()> exitApp;
};

// Menu entry ids the host sends back.
enum BallMenuId : int {
    kBallMenuResumeAll = 1,
    kBallMenuPauseAll = 2,
    kBallMenuShowWindow = 3,
    kBallMenuHideBall = 4,
    kBallMenuExit = 5,
};

// Every "http://", "https://" or "ftp://" link in the values, in order, duplicates kept; only
// white space ends a link.
QStringList ballDropLinks(const QStringList& values);
// Places outside −500..20000 are garbage from a broken host and never stored.
bool isBallPlaceAcceptable(double x, double y);
// The host's menu: {"items": [{"id", "label"}, …]} with separators as id 0.
QVariantMap ballMenu();

class FloatingBallService : public QObject {
    Q_OBJECT
public:
    static constexpr int kWaveTickMs = 55;
    static constexpr int kHeartbeatMs = 10'000;
    static constexpr qint64 kWakeGapSecs = 30;

    // `settings` serves while SettingsProvider::globalInstance() is unset.
    FloatingBallService(FloatingBallPorts ports, SettingsProvider* settings,
                        QObject* parent = nullptr);
    ~FloatingBallService() override;

    // Starts the ball when its setting is on.
    void init();
    void setEnabled(bool on);
    void refreshVisibility();
    void destroy();
    // The theme changed: cached looks of the old theme no longer apply.
    void themeChanged();
    // The application icon changed: every look is drawn again.
    void rerenderAll();

    // A call from the host's ball panel; always answered with null.
    void handleHostCall(const QString& method, const QVariant& args, const MethodReply& reply);

    bool isEnabled() const { return enabled_; }
    bool isBusy() const { return busy_; }
    bool isVisible() const { return visible_; }
    bool waveTickerRunning() const;
    bool heartbeatRunning() const;
    double waveLevel() const { return waveLevel_; }
    const FloatingBallController* controller() const { return controller_.get(); }

private:
    SettingsProvider* settings() const;
    bool activeOnly() const;
    bool controllerActive() const;
    QVariantMap resolvePosition() const;

    void enable();
    void disable();
    void teardown();
    void applyActiveOnlyVisibility();
    void sendFireAndForget(const QString& method, const QVariant& args = {});
    void onDataChanged();

    void renderAndPush(std::function<void(bool ok)> done = {});
    void renderLoop(std::function<void(bool ok)> done);
    void renderOnce(std::function<void(bool ok)> done);
    BallImage staticLook(BallVariant variant, const BallLook& base);

    void syncWaveTicker();
    bool waveShouldRun() const;
    void onWaveTick();
    void startHeartbeat();
    void onHeartbeat();

    void handleDropPayload(const QString& kind, const QStringList& values);
    void onBallMoved(double x, double y);
    void dispatchMenuAction(int id);
    void restoreMainWindow(std::function<void()> then = {});
    void showQuickDialogWithUrls(const QStringList& links);

    FloatingBallPorts ports_;
    SettingsProvider* fallbackSettings_;
    std::unique_ptr<FloatingBallController> controller_;
    bool enabled_ = false;
    bool busy_ = false;
    bool visible_ = false;
    bool rendering_ = false;
    bool renderAgain_ = false;
    bool lastActive_ = false;
    bool dragOver_ = false;
    double wavePhase_ = 0;
    double waveLevel_ = 0;
    QDateTime lastBeat_;
    std::unique_ptr<Timer> heartbeat_;
    std::unique_ptr<Timer> waveTicker_;
    QHash<QString, BallImage> imageCache_;
    // Raised by every teardown, so answers to calls of an earlier session are ignored.
    std::shared_ptr<int> epoch_ = std::make_shared<int>(0);
};

}  // namespace velmora
