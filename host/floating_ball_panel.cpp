/*
 * Runs the ball window and its docking. Client calls enter through handle, which creates the view
 * on demand, and the view's mouse and drag events call back into the panel, which reports to the
 * client through notifyClient. The panel holds the dock edge and the collapsed flag, and the view
 * reads them to decide how to treat the pointer. Delayed work goes through env_.schedule, which
 * cannot be cancelled, so a callback compares its ticket with the current one and does nothing
 * when it is outdated. Positions are computed in "up" coordinates and converted only when the
 * window is read or moved.
 */
#include "floating_ball_panel.h"

#include "compositor.h"
#include "variant_number.h"

#include <QBitmap>
#include <QCursor>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstring>
#include <limits>

namespace velmora::host {

namespace {

constexpr int kCollapseDelayMs = 800;
constexpr int kMoveMs = 160;
// The step divides kMoveMs as an integer: 160 / 16 gives 10 moves. A total that is not a multiple
// of the step would end early.
constexpr int kMoveFrameMs = 16;

MethodResult badArgs(const char* method) {
    return MethodResult::error(QStringLiteral("bad_args"),
                               QStringLiteral("%1: invalid arguments").arg(method));
}

// A double is refused even when its value is whole, so 72.0 does not pass as a width or a menu id.
bool isInteger(const QVariant& v) {
    return numberOf(v).has_value() && v.typeId() != QMetaType::Double;
}

UpRect upRectOf(const QRect& qt, double primaryHeight) {
    return fromQtGlobal(QRectF(qt), primaryHeight);
}

}  // namespace

BallPanelEnv desktopBallPanelEnv(std::function<void(const QString&, const QVariant&)> notify) {
    BallPanelEnv env;
    env.schedule = [](int ms, std::function<void()> fn) {
        QTimer::singleShot(ms, qApp, std::move(fn));
    };
    env.screens = [] {
        QList<QScreen*> list = QGuiApplication::screens();
        // The primary screen must come first, because resolveOrigin, topLeftPlace and
        // primaryHeight take the height that flips y from the first entry.
        if (auto* primary = QGuiApplication::primaryScreen()) {
            list.removeAll(primary);
            list.prepend(primary);
        }
        QList<BallScreen> out;
        if (list.isEmpty())
            return out;
        // One height serves all screens, since the flip is about the primary's edges. With a
        // height of 1080, a second screen of the same size right below the primary has Qt y 1080
        // and gets minY 1080 - 1080 - 1080 = -1080.
        const double h = list.first()->geometry().height();
        for (QScreen* s : list)
            out.append({upRectOf(s->geometry(), h), upRectOf(s->availableGeometry(), h)});
        return out;
    };
    env.pointer = [] { return QCursor::pos(); };
    env.notifyClient = std::move(notify);
    env.globalPositions = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    env.composited = desktopIsComposited;
    return env;
}

// ---- the view -----------------------------------------------------------------------------

BallView::BallView(FloatingBallPanel& panel)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                           Qt::WindowDoesNotAcceptFocus),
      panel_(panel) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Showing the ball must not take the focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAcceptDrops(true);
    setMouseTracking(false);
    resize(qRound(kBallWindowSize), qRound(kBallWindowSize));
}

bool BallView::setBitmap(const QByteArray& bytes, qint64 width, qint64 height, double scale) {
    // 64-bit and overflow-checked: a forged size must not wrap into a small byte count.
    if (width < 1 || height < 1 || width > std::numeric_limits<int>::max() ||
        height > std::numeric_limits<int>::max())
        return false;
    // Dividing the limit keeps the test itself from overflowing. With both sides at 2147483647 the
    // quotient is 1073741824, which the width exceeds, so the picture is refused before the
    // product is formed.
    if (width > std::numeric_limits<qint64>::max() / 4 / height)
        return false;
    const qint64 needed = width * height * 4;
    if (bytes.size() < needed)
        return false;
    QImage image(static_cast<int>(width), static_cast<int>(height),
                 QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return false;
    // The source rows are packed without padding, so row y starts at y * row: a picture 72 pixels
    // wide has 288 bytes to a row, and row 2 starts at byte 576. Copying by scan line leaves the
    // stride of the target to QImage.
    const qsizetype row = qsizetype(width) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), bytes.constData() + y * row, size_t(row));
    image.setDevicePixelRatio(scale);
    image_ = std::move(image);
    applyShape();
    update();
    return true;
}

// The mask is measured in window pixels, so a new size needs a new one.
void BallView::resizeEvent(QResizeEvent*) {
    applyShape();
}

void BallView::setShaped(bool shaped) {
    if (shaped_ == shaped)
        return;
    shaped_ = shaped;
    applyShape();
}

void BallView::applyShape() {
    if (!shaped_ || image_.isNull()) {
        clearMask();
        return;
    }
    // The picture's half-opaque pixels, at the window's size: the disc and its badge.
    const QImage logical = image_.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage alpha = logical.createAlphaMask(Qt::ThresholdAlphaDither | Qt::AvoidDither);
    const QRegion shape(QBitmap::fromImage(alpha));
    // Pictures with an unchanged outline leave the window's shape alone.
    if (shape != mask())
        setMask(shape);
}

void BallView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Source mode writes the transparent pixels over the old ones. With SourceOver this fill would
    // change nothing, and the previous picture would show through the new one.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    if (image_.isNull())
        return;
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(rect()), image_);
}

// Compares squared distances from the window's centre. In a 72 point window, (60, 60) lies 24 off
// on both axes, and 1152 is more than 28 * 28 = 784, so it misses. A collapsed ball shows only a
// strip, which the circle would barely reach, so there the whole window counts.
bool BallView::inHitCircle(QPointF local) const {
    if (panel_.isCollapsed())
        return true;
    const QPointF d = local - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= kBallHitRadius * kBallHitRadius;
}

void BallView::mousePressEvent(QMouseEvent* event) {
    if (!inHitCircle(event->position())) {
        event->ignore();
        return;
    }
    pressed_ = event->button() == Qt::LeftButton;
    if (!pressed_)
        return;
    // The anchor is global because the window moves along with the pointer, which would shift
    // local coordinates during the drag. Working from the origin at the press also keeps rounding
    // from adding up over many moves.
    anchorPointer_ = event->globalPosition();
    anchorOrigin_ = pos();
    dragging_ = false;
}

void BallView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !anchorPointer_)
        return;
    const QPointF d = event->globalPosition() - *anchorPointer_;
    if (!dragging_) {
        // Up to the threshold the press remains a click: an offset of (3, 2) gives 13, within 16,
        // while (3, 3) gives 18 and starts the drag.
        if (d.x() * d.x() + d.y() * d.y() <= kDragThreshold * kDragThreshold)
            return;
        dragging_ = true;
        // Clears the dock edge and any pending collapse, so that the timer does not tuck the ball
        // away while it is being dragged.
        panel_.undock();
        if (!panel_.globalPositions()) {
            // The compositor moves the window; the press ends there.
            if (QWindow* w = windowHandle())
                w->startSystemMove();
            return;
        }
    }
    if (panel_.globalPositions())
        move(anchorOrigin_ + d.toPoint());
}

void BallView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        if (!panel_.isCollapsed() && inHitCircle(event->position()))
            panel_.notifyClient(QStringLiteral("onContextMenuRequested"));
        return;
    }
    // Ends here when the press was not taken, for instance because it fell outside the hit circle.
    // Otherwise such a release would be reported as a click.
    if (!pressed_)
        return;
    pressed_ = false;
    if (dragging_) {
        // Reports the place where the ball was let go. The docking that follows may move it to the
        // edge, and evaluateDock sends no report of its own.
        panel_.notifyBallMoved();
        panel_.evaluateDock();
    } else {
        panel_.notifyClient(QStringLiteral("onBallClicked"));
    }
    dragging_ = false;
}

void BallView::enterEvent(QEnterEvent*) {
    if (panel_.dockEdge() == DockEdge::none)
        return;
    panel_.cancelCollapse();
    panel_.expandIfCollapsed();
}

// Starts the collapse delay afresh. This is also what brings the collapse back after
// performCollapse declined because the pointer was on the ball.
void BallView::leaveEvent(QEvent*) {
    if (panel_.dockEdge() != DockEdge::none && !panel_.isCollapsed())
        panel_.scheduleCollapse();
}

void BallView::dragEnterEvent(QDragEnterEvent* event) {
    // Only the offered formats are checked here; the byte limit is applied in dropEvent, once the
    // data is read.
    if (!event->mimeData() || !ballAcceptsDrag(*event->mimeData())) {
        event->ignore();
        return;
    }
    panel_.expandIfCollapsed();
    panel_.notifyClient(QStringLiteral("onDragEnter"));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void BallView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData() && ballAcceptsDrag(*event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void BallView::dragLeaveEvent(QDragLeaveEvent*) {
    panel_.notifyClient(QStringLiteral("onDragLeave"));
}

void BallView::dropEvent(QDropEvent* event) {
    const auto payload = event->mimeData() ? ballDropPayload(*event->mimeData()) : std::nullopt;
    if (!payload) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Delivered after the drop returns, so the source is not kept waiting.
    QPointer<BallView> self(this);
    // The payload is copied into the callback, because the event and its mime data belong to the
    // drag and cannot be relied on after this handler returns.
    QTimer::singleShot(0, this, [self, p = *payload] {
        if (self)
            self->panel_.notifyClient(QStringLiteral("onDropPayload"),
                                      QVariantMap{{QStringLiteral("kind"), p.kind},
                                                  {QStringLiteral("values"), p.values}});
    });
}

// ---- the panel ----------------------------------------------------------------------------

FloatingBallPanel::FloatingBallPanel(BallPanelEnv env) : env_(std::move(env)) {}

// The menu has no parent and its connections capture this panel, so it must not outlive it. The
// pointer is null once the menu has deleted itself.
FloatingBallPanel::~FloatingBallPanel() {
    if (menu_)
        delete menu_.data();
}

// The reply is given before returning, except for a valid showContextMenu, which answers when its
// menu hides. Hiding keeps the view with its picture and dock state, while destroying drops them.
void FloatingBallPanel::handle(const QString& method, const QVariant& args,
                               const MethodReply& reply) {
    if (method == QLatin1String("pushBitmap")) {
        handlePushBitmap(args, reply);
    } else if (method == QLatin1String("showBall")) {
        handleShowBall(args);
        reply(MethodResult::success());
    } else if (method == QLatin1String("hideBall")) {
        cancelCollapse();
        if (view_)
            view_->hide();
        reply(MethodResult::success());
    } else if (method == QLatin1String("destroyBall")) {
        destroyBall();
        reply(MethodResult::success());
    } else if (method == QLatin1String("showContextMenu")) {
        handleShowContextMenu(args, reply);
    } else {
        reply(MethodResult::notImplemented());
    }
}

double FloatingBallPanel::primaryHeight() const {
    const auto screens = env_.screens();
    return screens.isEmpty() ? 0.0 : screens.first().frame.height;
}

// Read from the live window, not from a stored target, so during a slide it gives the place
// reached so far. Without a view it is an empty rectangle at the origin.
UpRect FloatingBallPanel::frame() const {
    if (!view_)
        return {};
    return fromQtGlobal(QRectF(view_->geometry()), primaryHeight());
}

void FloatingBallPanel::setFrameOrigin(QPointF upOrigin) {
    if (!view_)
        return;
    const UpRect f = frame().movedTo(upOrigin);
    // With a primary height of 1080 and a 72 point ball, the up origin (1840, 576) becomes the Qt
    // position (1840, 432), since 1080 - (576 + 72) = 432. Fractions are rounded to whole points.
    view_->move(toQtGlobal(f, primaryHeight()).topLeft().toPoint());
}

// Creates the view on the first pushBitmap or showBall and again after destroyBall. It stays
// hidden until showBall, so a picture can be pushed beforehand.
BallView& FloatingBallPanel::ensurePanel() {
    if (!view_) {
        view_ = std::make_unique<BallView>(*this);
        view_->setShaped(!composited());
    }
    return *view_;
}

void FloatingBallPanel::handlePushBitmap(const QVariant& args, const MethodReply& reply) {
    const QVariantMap map = args.toMap();
    const QVariant bytes = map.value(QStringLiteral("bytes"));
    const QVariant width = map.value(QStringLiteral("width"));
    const QVariant height = map.value(QStringLiteral("height"));
    const QVariant scale = map.value(QStringLiteral("scale"));
    // The map is empty when args is of another type, so the lookups above are harmless and the
    // refusal happens here. Writing the scale test as !(scale > 0) also refuses NaN, which would
    // pass a test for scale <= 0.
    if (args.typeId() != QMetaType::QVariantMap || bytes.typeId() != QMetaType::QByteArray ||
        !isInteger(width) || !isInteger(height) || !numberOf(scale).has_value() ||
        width.toLongLong() < 1 || height.toLongLong() < 1 || !(scale.toDouble() > 0)) {
        reply(badArgs("pushBitmap"));
        return;
    }
    BallView& view = ensurePanel();
    view.setBitmap(bytes.toByteArray(), width.toLongLong(), height.toLongLong(), scale.toDouble());
    // Fit the window to the picture, keeping its top-left corner.
    const double size = width.toLongLong() / scale.toDouble();
    const QRect g = view.geometry();
    if (std::abs(g.width() - size) > 0.5 || std::abs(g.height() - size) > 0.5) {
        const int side = qRound(size);
        view.setGeometry(g.x(), g.y(), side, side);
    }
    reply(MethodResult::success());
}

void FloatingBallPanel::handleShowBall(const QVariant& args) {
    const QVariantMap map = args.toMap();
    // A missing or non-numeric coordinate becomes -1, and one negative value is enough for
    // resolveOrigin to choose the default place.
    const auto coordinate = [&](const char* key) {
        const QVariant v = map.value(QLatin1String(key));
        return numberOf(v).value_or(-1.0);
    };
    BallView& view = ensurePanel();
    // A compositor may have started or ended since.
    view.setShaped(!composited());
    if (env_.globalPositions) {
        const QPointF origin =
            resolveOrigin(coordinate("x"), coordinate("y"), view.width(), env_.screens());
        setFrameOrigin(origin);
    }
    view.show();
    view.raise();
    // Docks a ball that appears near an edge. The default place is such a case: it leaves a gap of
    // 8 points on the right, within the threshold of 12, so the ball moves to that edge at once.
    evaluateDock();
}

void FloatingBallPanel::handleShowContextMenu(const QVariant& args, const MethodReply& reply) {
    const QVariantMap map = args.toMap();
    const QVariant items = map.value(QStringLiteral("items"));
    bool valid = args.typeId() == QMetaType::QVariantMap && !map.isEmpty() &&
                 items.typeId() == QMetaType::QVariantList;
    if (valid) {
        // An entry that is not a map refuses the whole call, whereas an empty map or one without
        // an integer id is merely skipped below. An empty list is valid.
        for (const QVariant& item : items.toList())
            valid = valid && item.typeId() == QMetaType::QVariantMap;
    }
    if (!valid) {
        reply(badArgs("showContextMenu"));
        return;
    }
    if (menu_)
        delete menu_.data();
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const QVariant& entry : items.toList()) {
        const QVariantMap item = entry.toMap();
        const QVariant id = item.value(QStringLiteral("id"));
        if (item.isEmpty() || !isInteger(id))
            continue;
        // The id 0 stands for a separator, so it cannot be used for an action.
        if (id.toLongLong() == 0) {
            menu->addSeparator();
            continue;
        }
        const QVariant label = item.value(QStringLiteral("label"));
        QAction* action =
            menu->addAction(label.typeId() == QMetaType::QString ? label.toString() : QString());
        const qint64 value = id.toLongLong();
        QObject::connect(action, &QAction::triggered, menu, [this, value] {
            notifyClient(QStringLiteral("onMenuAction"),
                         QVariantMap{{QStringLiteral("id"), value}});
        });
    }
    // Answered once the menu is gone, as the client expects.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [this, reply, menu] {
        reply(MethodResult::success());
        // Deferred because the menu is still emitting this signal; deleting it here would destroy
        // the sender in the middle of its own code.
        menu->deleteLater();
        // The ball stayed out while its menu was open.
        if (dockEdge_ != DockEdge::none && !collapsed_ && !pointerOnBall())
            scheduleCollapse();
    });
    menu_ = menu;
    // Returns at once instead of waiting for a choice, so the event loop and the ball keep running
    // while the menu is open.
    menu->popup(env_.pointer());
}

void FloatingBallPanel::destroyBall() {
    cancelCollapse();
    // Outdates the steps of a slide still scheduled. Otherwise they would move the next view that
    // ensurePanel creates.
    ++moveTicket_;
    dockEdge_ = DockEdge::none;
    collapsed_ = false;
    view_.reset();
}

void FloatingBallPanel::notifyClient(const QString& method, const QVariant& args) {
    if (env_.notifyClient)
        env_.notifyClient(method, args);
}

void FloatingBallPanel::notifyBallMoved() {
    // Without global positions there is no place worth storing.
    if (!view_ || !env_.globalPositions)
        return;
    // Gives the same form that showBall takes, so a stored place leads back to the same spot: up y
    // 576 is reported as 432, and resolveOrigin turns that into 1080 - 432 - 72 = 576.
    const QPointF place = topLeftPlace(frame(), env_.screens());
    notifyClient(QStringLiteral("onBallMoved"),
                 QVariantMap{{QStringLiteral("x"), place.x()}, {QStringLiteral("y"), place.y()}});
}

// ---- docking ------------------------------------------------------------------------------

std::optional<BallScreen> FloatingBallPanel::screenOf(const UpRect& f) const {
    const auto screens = env_.screens();
    const auto index = dockScreen(f, screens);
    if (!index)
        return std::nullopt;
    return screens[*index];
}

void FloatingBallPanel::undock() {
    dockEdge_ = DockEdge::none;
    cancelCollapse();
}

void FloatingBallPanel::evaluateDock() {
    if (!view_ || !env_.globalPositions)
        return;
    const UpRect f = frame();
    const auto screen = screenOf(f);
    if (!screen)
        return;
    dockEdge_ = dockEdgeFor(f, screen->visible);
    // The ball is about to rest fully visible, so any earlier collapse is forgotten along with its
    // timer, even when no edge is near.
    collapsed_ = false;
    cancelCollapse();
    if (dockEdge_ == DockEdge::none)
        return;
    const QPointF target = dockedOrigin(dockEdge_, f, screen->visible);
    animateFrameOrigin(target);
    const UpRect docked = f.movedTo(target);
    // The pointer is tested against the place the ball is heading for, since the window itself has
    // yet to slide there. If the pointer is on it, the collapse waits for leaveEvent.
    const QRectF qtDocked = toQtGlobal(docked, primaryHeight());
    if (!qtDocked.contains(QPointF(env_.pointer())))
        scheduleCollapse();
}

void FloatingBallPanel::cancelCollapse() {
    // Raising the ticket is what cancels: the callback still runs later, but finds a number other
    // than its own.
    ++collapseTicket_;
    collapsePending_ = false;
}

void FloatingBallPanel::scheduleCollapse() {
    cancelCollapse();
    collapsePending_ = true;
    // Taken after cancelCollapse has raised it, so only the latest request matches. If one waits
    // with ticket 5 and another follows, the ticket becomes 6, the first does nothing and the
    // delay counts from the second.
    const int ticket = collapseTicket_;
    env_.schedule(kCollapseDelayMs, [this, ticket] {
        if (ticket == collapseTicket_)
            performCollapse();
    });
}

bool FloatingBallPanel::pointerOnBall() const {
    return view_ && view_->isVisible() && view_->geometry().contains(env_.pointer());
}

void FloatingBallPanel::performCollapse() {
    // Cleared before the checks, because the request is used up even when the ball stays out.
    collapsePending_ = false;
    if (dockEdge_ == DockEdge::none || collapsed_ || !view_)
        return;
    // Not from under the pointer or its open menu: a click on the way would land on what lies
    // behind. Leaving the ball or closing the menu asks again.
    if (menuOpen() || pointerOnBall())
        return;
    const UpRect f = frame();
    const auto screen = screenOf(f);
    if (!screen)
        return;
    // Set before the slide starts, so that a pointer entering halfway finds a collapsed ball and
    // expandIfCollapsed can turn it back.
    collapsed_ = true;
    animateFrameOrigin(collapsedOrigin(dockEdge_, f, screen->visible));
}

void FloatingBallPanel::expandIfCollapsed() {
    cancelCollapse();
    if (dockEdge_ == DockEdge::none || !collapsed_ || !view_)
        return;
    // This may be a place in the middle of the slide out. Docking keeps the coordinate along the
    // edge, so the ball returns straight to its resting place.
    const UpRect f = frame();
    const auto screen = screenOf(f);
    if (!screen)
        return;
    collapsed_ = false;
    animateFrameOrigin(dockedOrigin(dockEdge_, f, screen->visible));
}

void FloatingBallPanel::animateFrameOrigin(QPointF target) {
    if (!view_)
        return;
    // A move still under way ends here, also when the ball already stands at the target (a
    // hover during the slide out must not let the slide finish).
    const int ticket = ++moveTicket_;
    const UpRect start = frame();
    if (QPointF(start.minX, start.minY) == target)
        return;
    const int frames = kMoveMs / kMoveFrameMs;
    // Schedules all steps at once, from 16 to 160 ms, with their positions fixed now. A newer move
    // raises the ticket and thereby drops whatever is left of them.
    for (int i = 1; i <= frames; ++i) {
        const double t = double(i) / frames;
        // Fast at first, then slowing: halfway in time, at t = 0.5, the ball has covered 1 - 0.125
        // = 0.875 of the way. From x 1848 to 1906 that is 1898.75 after 80 ms.
        const double eased = 1 - std::pow(1 - t, 3);  // ease-out
        const QPointF at(start.minX + (target.x() - start.minX) * eased,
                         start.minY + (target.y() - start.minY) * eased);
        // The last step uses the target itself, so floating-point error in the interpolation does
        // not decide where the ball ends up.
        env_.schedule(i * kMoveFrameMs, [this, ticket, at, last = i == frames, target] {
            if (ticket == moveTicket_)
                setFrameOrigin(last ? target : at);
        });
    }
}

}  // namespace velmora::host
