/*
 * Runs a floating ball that a host draws on screen, talking to it by named calls through the
 * ports. enable() has the ball shown, pushes a first picture and only then marks the service
 * enabled. After that, changed downloads, drags, wave ticks and wake-ups all lead to
 * renderAndPush(), which lets one picture at a time be under way in a session. What the user does
 * with the ball comes back through handleHostCall() and leads to settings, downloads, the main
 * window or the quick dialog. Each teardown raises a shared epoch number, and answers wrapped by
 * guarded() for an earlier session are then dropped.
 */
#include "services/floating_ball/floating_ball_service.h"

#include "base/clock.h"
#include "base/log.h"
#include "i18n/locale_provider.h"
#include "models/download_controller.h"
#include "models/settings_provider.h"

#include <QRegularExpression>

#include <cmath>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("FloatBall");

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Fifteen significant digits keep a coordinate such as 123456.5 whole, where the default six would
// round it.
QString numberText(double value) {
    return QString::number(value, 'g', 15);
}

// Runs `fn` only while the session that made the call is still the current one.
template <class Fn>
auto guarded(const std::shared_ptr<int>& epoch, Fn fn) {
    // The number is copied when the wrapper is made, so wrap a callback in the session it belongs
    // to. teardown() makes the numbers differ, and the destructor makes the lock fail; in both
    // cases `fn` does not run and may therefore use `this`.
    return [alive = std::weak_ptr<int>(epoch), at = *epoch, fn = std::move(fn)](auto&&... args) {
        const auto current = alive.lock();
        if (current && *current == at)
            fn(std::forward<decltype(args)>(args)...);
    };
}

}  // namespace

// A match runs up to the next white space, so two links on separate lines of one value give two
// entries. Order and duplicates are kept.
QStringList ballDropLinks(const QStringList& values) {
    static const QRegularExpression pattern(QStringLiteral(R"((https?|ftp)://\S+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList links;
    for (const QString& value : values) {
        auto it = pattern.globalMatch(value);
        while (it.hasNext())
            links << it.next().captured(0);
    }
    return links;
}

// The limits themselves are accepted: -500 passes and -500.5 does not. A NaN fails each comparison
// and is refused.
bool isBallPlaceAcceptable(double x, double y) {
    return x >= -500 && x <= 20000 && y >= -500 && y <= 20000;
}

// Built anew for each request, so the labels follow the current language. The entries with id 0
// and no label stand between the groups.
QVariantMap ballMenu() {
    const S s = currentS();
    const auto item = [](int id, const QString& label) {
        return QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("label"), label}};
    };
    const QVariantList items{item(kBallMenuResumeAll, s.resumeAll()),
                             item(kBallMenuPauseAll, s.pauseAll()),
                             item(0, {}),
                             item(kBallMenuShowWindow, s.trayShowWindow()),
                             item(kBallMenuHideBall, s.hideFloatingBall()),
                             item(0, {}),
                             item(kBallMenuExit, s.trayExit())};
    return {{QStringLiteral("items"), items}};
}

FloatingBallService::FloatingBallService(FloatingBallPorts ports, SettingsProvider* settings,
                                         QObject* parent)
    : QObject(parent),
      ports_(std::move(ports)),
      fallbackSettings_(settings),
      lastBeat_(Clock::instance().now()) {}

FloatingBallService::~FloatingBallService() {
    // Nothing of this object may run from a late answer.
    epoch_.reset();
    // Unlike teardown(), this sends no destroyBall to the host; a ball that is still up has to be
    // removed with destroy() first.
    if (controller_)
        controller_->dispose();
}

SettingsProvider* FloatingBallService::settings() const {
    // Several settings objects hear each configuration in turn; at start-up the newest one may
    // not have heard the first yet while the one handed in has.
    auto* global = SettingsProvider::globalInstance();
    // The global object wins unless it is not loaded while the one handed in is. With no global
    // object the fallback is returned, which may be null, so callers test the result.
    if (global && (global->isLoaded() || !fallbackSettings_ || !fallbackSettings_->isLoaded()))
        return global;
    return fallbackSettings_;
}

// Without settings the answer is false, and the ball does not depend on activity.
bool FloatingBallService::activeOnly() const {
    auto* s = settings();
    return s && s->floatingBallActiveOnly();
}

bool FloatingBallService::controllerActive() const {
    return controller_ && controller_->state().active;
}

// Rounds to whole coordinates, so 100.6 becomes 101; without settings both are -1.
QVariantMap FloatingBallService::resolvePosition() const {
    auto* s = settings();
    const double x = s ? std::round(s->floatingBallX()) : -1.0;
    const double y = s ? std::round(s->floatingBallY()) : -1.0;
    return {{QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
}

// Follows the stored setting without writing it. The log line tells what the setting says, not
// whether enable() got through.
void FloatingBallService::init() {
    auto* s = settings();
    const bool on = s && s->floatingBallEnabled();
    if (on)
        enable();
    logInfo(kTag, QStringLiteral("init done, enabled=") + boolText(on));
}

void FloatingBallService::setEnabled(bool on) {
    // The choice is stored first, so it is kept even when enable() returns early because the
    // downloads are not ready.
    if (auto* s = settings())
        s->setFloatingBallEnabled(on);
    if (on)
        enable();
    else
        disable();
}

void FloatingBallService::refreshVisibility() {
    if (!enabled_)
        return;
    // A picture is pushed only when the ball goes from hidden to shown; in the other cases nothing
    // in it has changed.
    const bool wasVisible = visible_;
    applyActiveOnlyVisibility();
    if (visible_ && !wasVisible)
        renderAndPush();
}

// Skips the checks that disable() makes, so the host is told to remove the ball even when the
// service never became enabled.
void FloatingBallService::destroy() {
    teardown();
    logInfo(kTag, QStringLiteral("destroy: done"));
}

void FloatingBallService::enable() {
    // busy_ covers the time between the first host call and its last answer, when enabled_ is
    // still false; without it a second call would build a second controller.
    if (enabled_ || busy_)
        return;
    if (!settings() || !ports_.callHost || !ports_.render) {
        logError(kTag, QStringLiteral("enable() before init()"));
        return;
    }
    // Leaves before busy_ is set, so a later call can try again once the downloads exist.
    auto* downloads = DownloadController::globalInstance();
    if (!downloads) {
        logInfo(kTag, QStringLiteral("enable() deferred: DownloadController not ready"));
        return;
    }
    busy_ = true;
    controller_ = std::make_unique<FloatingBallController>(*downloads);
    // Signals that come before the start is complete are ignored by onDataChanged(), because
    // enabled_ is still false.
    connect(controller_.get(), &FloatingBallController::changed, this,
            &FloatingBallService::onDataChanged);
    const QVariantMap position = resolvePosition();
    // Decided once, here: the start either shows the ball or not, and `finish` records the same
    // value.
    const bool show = !activeOnly() || controllerActive();

    auto finish = guarded(epoch_, [this, position, show](bool ok, const QString& error) {
        if (!ok) {
            logError(kTag, QStringLiteral("enable failed"), error);
            // teardown() raises the epoch, but this callback has already passed its check and runs
            // to the end. It has to clear busy_ itself, since teardown() leaves that flag alone.
            teardown();
            busy_ = false;
            return;
        }
        // Set only after the host accepted the first picture, or at once for a hidden start. The
        // wave timer needs both visible_ and enabled_, so it can start with the next
        // renderAndPush() at the earliest.
        visible_ = show;
        startHeartbeat();
        enabled_ = true;
        busy_ = false;
        logInfo(kTag, QStringLiteral("enabled at (%1,%2)")
                          .arg(position.value("x").toDouble())
                          .arg(position.value("y").toDouble()));
    });
    // A hidden start makes no host call; showBall is sent later by applyActiveOnlyVisibility(),
    // when a download becomes active.
    if (!show) {
        finish(true, QString());
        return;
    }
    ports_.callHost(
        QStringLiteral("showBall"), position,
        guarded(epoch_, [this, finish](const MethodResult& result) {
            // The picture is pushed only after the host has shown the ball. A failure of either
            // step reaches `finish` and takes everything down again.
            if (!result.isSuccess()) {
                finish(false, QStringLiteral("showBall: ") + result.errorCode);
                return;
            }
            renderAndPush([finish](bool ok) { finish(ok, ok ? QString() : "first render"); });
        }));
}

void FloatingBallService::disable() {
    if (!enabled_ || busy_)
        return;
    busy_ = true;
    teardown();
    logInfo(kTag, QStringLiteral("disabled"));
    busy_ = false;
}

void FloatingBallService::teardown() {
    // The timers go first, because a wave tick reads the controller that is released below.
    heartbeat_.reset();
    waveTicker_.reset();
    waveLevel_ = 0;
    lastActive_ = false;
    rendering_ = false;
    renderAgain_ = false;
    dragOver_ = false;
    if (controller_) {
        // Disconnected before it is disposed, so that nothing it may still emit reaches
        // onDataChanged().
        controller_->disconnect(this);
        controller_->dispose();
        controller_.reset();
    }
    imageCache_.clear();
    // From here on the waiting answers of this session do nothing. That is why rendering_ is
    // cleared above by hand: the answer that would have cleared it is now dropped.
    ++*epoch_;
    if (ports_.callHost) {
        // The callback uses nothing of this object, so it needs no guard and can still log after
        // the object has gone.
        ports_.callHost(QStringLiteral("destroyBall"), {}, [](const MethodResult& result) {
            if (!result.isSuccess())
                logError(kTag, QStringLiteral("destroyBall failed"), result.errorCode);
        });
    }
    visible_ = false;
    enabled_ = false;
}

// The caller does not wait and does not learn of a failure, which is only logged. The callback
// keeps a copy of the method name and nothing of this object.
void FloatingBallService::sendFireAndForget(const QString& method, const QVariant& args) {
    ports_.callHost(method, args, [method](const MethodResult& result) {
        if (!result.isSuccess())
            logError(kTag, method + QStringLiteral(" failed"), result.errorCode);
    });
}

void FloatingBallService::applyActiveOnlyVisibility() {
    if (!enabled_)
        return;
    const bool want = !activeOnly() || controllerActive();
    // Only a real change is sent, so a run of data changes does not repeat showBall or hideBall.
    if (want == visible_)
        return;
    if (want)
        sendFireAndForget(QStringLiteral("showBall"), resolvePosition());
    else
        sendFireAndForget(QStringLiteral("hideBall"));
    // Taken as done without waiting for the host, so the callers can decide right away whether a
    // picture is needed.
    visible_ = want;
}

void FloatingBallService::onDataChanged() {
    if (!enabled_)
        return;
    const bool active = controllerActive();
    if (active && !lastActive_)
        waveLevel_ = 0;  // the wave rises from the bottom
    // Updated even while the ball is hidden, so a download that was already active does not reset
    // the wave when the ball appears.
    lastActive_ = active;
    applyActiveOnlyVisibility();
    if (visible_)
        renderAndPush();
}

// Only tells the controller, and pushes no picture itself. Its theme revision is part of the key
// in staticLook(), so a new revision makes the kept pictures unusable.
void FloatingBallService::themeChanged() {
    if (controller_)
        controller_->onThemeChanged();
}

void FloatingBallService::rerenderAll() {
    if (!enabled_)
        return;
    // Without this the idle and drag pictures would come from the cache again, as their key has
    // not changed.
    imageCache_.clear();
    renderAndPush();
}

// ---- rendering ----------------------------------------------------------------------------

void FloatingBallService::renderAndPush(std::function<void(bool ok)> done) {
    // Comes before the check below, so the wave timer starts or stops even while a push is waiting
    // for its answer.
    syncWaveTicker();
    // Requests made during a push are merged: three of them lead to one more picture, drawn from
    // the state at that later time. Their `done` gets true at once, which means accepted and not
    // yet shown.
    if (rendering_) {
        renderAgain_ = true;
        if (done)
            done(true);
        return;
    }
    rendering_ = true;
    renderLoop(std::move(done));
}

void FloatingBallService::renderLoop(std::function<void(bool ok)> done) {
    // Cleared before the picture is drawn, so a request that arrives while it is under way is
    // noticed in the answer.
    renderAgain_ = false;
    renderOnce(guarded(epoch_, [this, done](bool ok) {
        // A failed push ends the loop even if another picture was asked for, so a failing host is
        // not called over and over; the next request starts a new loop. `done` runs once, after
        // the last round.
        if (ok && renderAgain_) {
            renderLoop(done);
            return;
        }
        rendering_ = false;
        if (done)
            done(ok);
    }));
}

void FloatingBallService::renderOnce(std::function<void(bool ok)> done) {
    if (!controller_) {
        done(true);
        return;
    }
    BallLook look;
    // Ports that are not set fall back to a ratio of 1 and the dark look.
    look.ratio = ports_.pixelRatio ? ports_.pixelRatio() : 1.0;
    look.dark = ports_.isDark ? ports_.isDark() : true;
    look.themeRevision = controller_->themeRevision();
    BallImage image;
    // A drag takes precedence over active downloads. The drag and idle looks come from the cache,
    // while the active one is drawn each time because phase and level change with each tick.
    if (dragOver_) {
        image = staticLook(BallVariant::dragTarget, look);
    } else if (controllerActive()) {
        look.variant = BallVariant::active;
        look.spec = controller_->state().spec;
        look.wavePhase = wavePhase_;
        look.waveLevel = waveLevel_;
        image = ports_.render(look);
    } else {
        image = staticLook(BallVariant::idle, look);
    }
    const QVariantMap args{{QStringLiteral("bytes"), image.bytes},
                           {QStringLiteral("width"), image.width},
                           {QStringLiteral("height"), image.height},
                           {QStringLiteral("scale"), look.ratio}};
    // This callback is not guarded itself, so a late failure is still logged; `done` comes from
    // renderLoop() with its own guard.
    ports_.callHost(QStringLiteral("pushBitmap"), args,
                    [done = std::move(done)](const MethodResult& result) {
                        if (!result.isSuccess())
                            logError(kTag, QStringLiteral("pushBitmap failed"), result.errorCode);
                        done(result.isSuccess());
                    });
}

BallImage FloatingBallService::staticLook(BallVariant variant, const BallLook& base) {
    // Only looks of the current theme revision, brightness and ratio are worth keeping.
    const QString suffix = QStringLiteral("#%1%2@%3")
                               .arg(base.themeRevision)
                               .arg(base.dark ? QStringLiteral("d") : QStringLiteral("l"))
                               .arg(base.ratio);
    const QString key =
        (variant == BallVariant::idle ? QStringLiteral("idle") : QStringLiteral("dragTarget")) +
        suffix;
    if (const auto it = imageCache_.constFind(key); it != imageCache_.constEnd())
        return it.value();
    // On a miss, pictures with another suffix are dropped, so at most the idle and the drag
    // picture remain. The leading # keeps revision 3 from matching the end of 13.
    imageCache_.removeIf([&](const auto& entry) { return !entry.key().endsWith(suffix); });
    BallLook look = base;
    look.variant = variant;
    BallImage image = ports_.render(look);
    imageCache_.insert(key, image);
    return image;
}

// ---- timers -------------------------------------------------------------------------------

bool FloatingBallService::waveShouldRun() const {
    // The wave moves only while it can be seen: a hidden ball, a drag or the end of activity stops
    // it.
    return enabled_ && visible_ && !dragOver_ && controllerActive();
}

bool FloatingBallService::waveTickerRunning() const {
    return waveTicker_ && waveTicker_->isActive();
}

bool FloatingBallService::heartbeatRunning() const {
    return heartbeat_ && heartbeat_->isActive();
}

void FloatingBallService::syncWaveTicker() {
    if (!waveShouldRun()) {
        waveTicker_.reset();
        return;
    }
    // A running timer is left alone. Each tick comes through here by way of renderAndPush(), and
    // starting anew would shift the rhythm with every picture.
    if (waveTicker_)
        return;
    waveTicker_ = Clock::instance().createTimer();
    waveTicker_->setSingleShot(false);
    waveTicker_->setCallback([this] { onWaveTick(); });
    waveTicker_->start(kWaveTickMs);
}

void FloatingBallService::onWaveTick() {
    if (!waveShouldRun()) {
        // Deleting the timer from its own callback is safe: Timer::fire works on a copy.
        waveTicker_.reset();
        return;
    }
    wavePhase_ += 0.3;
    // Relies on the spec being set whenever the controller is active, which waveShouldRun() has
    // just checked.
    const auto& progress = controller_->state().spec->progress;
    // Without a known progress the target sways between 0.36 and 0.64.
    const double target = progress ? *progress : 0.5 + 0.14 * std::sin(0.45 * wavePhase_);
    // Each tick closes 16 percent of the distance: with a target of 0.5 the level goes from 0 to
    // 0.08 and then to 0.1472, so a jump in progress shows as a smooth rise.
    waveLevel_ += (target - waveLevel_) * 0.16;
    renderAndPush();
}

void FloatingBallService::startHeartbeat() {
    // Reset here, or the time the ball was off would look like a suspend at the first beat.
    lastBeat_ = Clock::instance().now();
    heartbeat_ = Clock::instance().createTimer();
    heartbeat_->setSingleShot(false);
    heartbeat_->setCallback([this] { onHeartbeat(); });
    heartbeat_->start(kHeartbeatMs);
}

void FloatingBallService::onHeartbeat() {
    // Wall time: the monotonic clock stands still during a suspend on Linux.
    const QDateTime now = Clock::instance().now();
    // In whole seconds, and negative when the clock was set back, which does not count as a
    // wake-up. The last beat is moved on in every case, so one long gap is reported once.
    const qint64 gap = lastBeat_.secsTo(now);
    lastBeat_ = now;
    if (gap <= kWakeGapSecs)
        return;
    logInfo(kTag, QStringLiteral("wake detected (gap=%1s), revalidating").arg(gap));
    if (enabled_ && visible_)
        rerenderAll();
}

// ---- what the host reports ----------------------------------------------------------------

void FloatingBallService::handleHostCall(const QString& method, const QVariant& args,
                                         const MethodReply& reply) {
    const QVariantMap map = args.toMap();
    if (method == QLatin1String("onDropPayload")) {
        // A payload without a kind is treated as text.
        const QString kind = map.contains("kind") ? map.value("kind").toString() : "text";
        handleDropPayload(kind, map.value("values").toStringList());
    } else if (method == QLatin1String("onBallClicked")) {
        restoreMainWindow();
    } else if (method == QLatin1String("onBallMoved")) {
        onBallMoved(map.value("x").toDouble(), map.value("y").toDouble());
    } else if (method == QLatin1String("onDragEnter") || method == QLatin1String("onDragLeave")) {
        // The flag also stops the wave, through waveShouldRun(), until the drag leaves or ends in
        // a drop.
        dragOver_ = method == QLatin1String("onDragEnter");
        renderAndPush();
    } else if (method == QLatin1String("onContextMenuRequested")) {
        sendFireAndForget(QStringLiteral("showContextMenu"), ballMenu());
    } else if (method == QLatin1String("onMenuAction")) {
        dispatchMenuAction(map.value("id").toInt());
    } else {
        logInfo(kTag, QStringLiteral("unknown native call: ") + method);
    }
    // The host gets success for unknown methods too; the answer tells that the call arrived, not
    // how the work turned out.
    if (reply)
        reply(MethodResult::success());
}

void FloatingBallService::onBallMoved(double x, double y) {
    // A refused place leaves the stored one untouched, so the ball returns to its last good
    // position.
    if (!isBallPlaceAcceptable(x, y)) {
        logInfo(kTag, QStringLiteral("onBallMoved: rejected garbage coords (%1,%2)")
                          .arg(numberText(x), numberText(y)));
        return;
    }
    if (auto* s = settings())
        s->setFloatingBallPosition(x, y);
    logInfo(kTag, QStringLiteral("ball moved to (%1,%2)").arg(numberText(x), numberText(y)));
}

void FloatingBallService::dispatchMenuAction(int id) {
    auto* downloads = DownloadController::globalInstance();
    switch (id) {
        case kBallMenuResumeAll:
            if (downloads)
                downloads->resumeAll();
            break;
        case kBallMenuPauseAll:
            if (downloads)
                downloads->pauseAll();
            break;
        case kBallMenuShowWindow:
            restoreMainWindow();
            break;
        case kBallMenuHideBall:
            // Goes through setEnabled(), so the ball stays off at the next start. The tray is
            // refreshed afterwards, when the setting already has its new value.
            setEnabled(false);
            if (ports_.refreshTray)
                ports_.refreshTray();
            break;
        case kBallMenuExit:
            if (ports_.exitApp)
                ports_.exitApp();
            break;
        default:
            break;
    }
}

void FloatingBallService::restoreMainWindow(std::function<void()> then) {
    // Read before the restore, which may change it; it serves only the log line.
    const bool wasVisible = ports_.mainWindowVisible && ports_.mainWindowVisible();
    // A failed restore is only logged: what follows it still runs.
    auto finished = [wasVisible, then](bool ok) {
        if (ok) {
            logInfo(
                kTag,
                QStringLiteral("main window restored (wasVisible=%1)").arg(boolText(wasVisible)));
        } else {
            logError(kTag, QStringLiteral("restore main window failed"));
        }
        if (then)
            then();
    };
    if (!ports_.restoreMainWindow) {
        finished(false);
        return;
    }
    // If the session ends before the answer, neither the log line nor `then` runs. Without the
    // port, above, `then` runs at once.
    ports_.restoreMainWindow(guarded(epoch_, finished));
}

void FloatingBallService::handleDropPayload(const QString& kind, const QStringList& values) {
    logInfo(kTag, QStringLiteral("drop payload: kind=%1 count=%2").arg(kind).arg(values.size()));
    // A drop ends the drag as well, so the flag is cleared before the picture is drawn.
    dragOver_ = false;
    renderAndPush();
    if (kind == QLatin1String("files")) {
        auto* s = settings();
        int sent = 0;
        for (const QString& path : values) {
            // The ending is compared without regard to case. Other files are skipped one by one,
            // so a mixed drop still delivers its torrents.
            if (!path.toLower().endsWith(QLatin1String(".torrent"))) {
                logInfo(kTag, QStringLiteral("drop file ignored (not .torrent): ") + path);
                continue;
            }
            const QString saveDir = s ? s->effectiveDefaultSaveDir() : QString();
            if (saveDir.isEmpty()) {
                logError(kTag, QStringLiteral("drop torrent: defaultSaveDir empty, skip"));
                continue;
            }
            if (ports_.sendTorrentFile)
                ports_.sendTorrentFile(path, saveDir);
            ++sent;
        }
        // The window comes up once for the whole drop, and not at all when each file was skipped.
        if (sent > 0)
            restoreMainWindow();
        return;
    }
    const QStringList links = ballDropLinks(values);
    if (links.isEmpty()) {
        logInfo(kTag, QStringLiteral("drop text contained no URL, ignored"));
        return;
    }
    showQuickDialogWithUrls(links);
}

void FloatingBallService::showQuickDialogWithUrls(const QStringList& links) {
    // The links are copied into the callback, because the restore may answer after this method has
    // returned. The dialog's context is asked for only then, when the restore has finished.
    restoreMainWindow([this, links] {
        const auto& dialog = ports_.quickDialog;
        if (!dialog.hasContext || !dialog.hasContext() || !dialog.show) {
            logError(kTag, QStringLiteral("no navigator context for quick dialog"));
            return;
        }
        // One download dialog at a time: an open one takes the links into its box.
        const QString text = links.join(QLatin1Char('\n'));
        // A false answer means no open dialog took the links, and a new one is shown with them,
        // one per line.
        if (dialog.addToOpenDialog && dialog.addToOpenDialog(text)) {
            logInfo(kTag, QStringLiteral("drop given to the open download dialog"));
            return;
        }
        auto* s = settings();
        QuickDownloadRequest request;
        request.source = QuickRequestSource::floatingBall;
        request.url = text;
        // Without settings the queue and the folder stay empty.
        request.queueId = s ? s->defaultQueueId() : QString();
        request.saveDir = s ? s->effectiveDefaultSaveDir() : QString();
        // An exception from the dialog stops here and is logged, so it does not travel into the
        // code that delivered the restore's answer.
        try {
            dialog.show(request, [] {});
        } catch (const std::exception& e) {
            logError(kTag, QStringLiteral("quick dialog failed"), QString::fromUtf8(e.what()));
        }
    });
}

}  // namespace velmora
