/*
 * Stands between two messengers, carrying payload text from the main client to the popup's client
 * and results back. The first show creates the window and runs a client in it; the payload waits
 * until that client reports ready, and the window stays hidden until the client asks for reveal or
 * a fallback timer forces it. Hiding keeps the window and its client for the next show. Each hide
 * or presentation first cancels the timer, so a late one cannot bring back a popup that was
 * dismissed.
 */
#include "popup_window_host.h"

#include "variant_number.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVariantMap>
#include <QWindow>

#include <algorithm>

namespace velmora::host {

namespace {

// A number above 0 under `key` of a map argument, else none.
std::optional<double> positive(const QVariant& args, const QString& key) {
    if (args.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const auto n = numberOf(args.toMap().value(key));
    if (n && *n > 0)
        return n;
    return std::nullopt;
}

QString textOf(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

MethodResult badArgs(const char* message) {
    return MethodResult::error(QStringLiteral("bad_args"), QString::fromLatin1(message));
}

// Gives the area left free by panels and docks on the window's screen. A null window means the
// primary screen, which recenter relies on; with no screen at all there is no frame.
std::optional<QRect> defaultScreenFrame(const QWidget* window) {
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return screen->availableGeometry();
}

void defaultFolderPicker(QWidget* parent, const QString& title, const QString& initialDir,
                         std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(parent);
    // open() at the end returns at once, so the dialog outlives this call and has to free itself
    // when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowModality(Qt::WindowModal);
    if (!title.isEmpty())
        dialog->setWindowTitle(title);
    if (const auto start = PopupWindowHost::resolveInitialDirectory(initialDir))
        dialog->setDirectory(*start);
    // Accepting a folder raises both fileSelected and finished, while cancelling raises finished
    // alone. The flag shared by the two handlers lets the first signal answer and silences the
    // second, so done runs at most once per dialog.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [done, answered](const QString& path) {
                         if (!std::exchange(*answered, true))
                             done(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
                     });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
        if (!std::exchange(*answered, true))
            done(std::nullopt);
    });
    dialog->open();
}

}  // namespace

QuickPopupWindow::QuickPopupWindow(QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Velmora"));
    resize(PopupWindowHost::kPopupWidth, PopupWindowHost::kPopupInitialHeight);
}

// Because the event is ignored, Qt leaves the window on screen; it disappears only if
// onCloseRequest hides it.
void QuickPopupWindow::closeEvent(QCloseEvent* event) {
    // Never closed, only hidden: the window and its instance serve the next request.
    event->ignore();
    if (onCloseRequest)
        onCloseRequest();
}

void QuickPopupWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rounded corners even where no compositor draws the translucent ones.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), PopupWindowHost::kPopupCornerRadius,
                        PopupWindowHost::kPopupCornerRadius);
    // The mask has fixed coordinates, so it is rebuilt for each new size; an old one would cut off
    // a window that has grown.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

PopupWindowHost::PopupWindowHost(BinaryMessenger* mainMessenger, InstanceRunner runner,
                                 QObject* parent)
    : QObject(parent),
      mainMessenger_(mainMessenger),
      runner_(std::move(runner)),
      scheduler_([this](int ms, std::function<void()> fn) -> std::function<void()> {
          // The default scheduler: it runs fn once after ms and returns a function that cancels
          // it. The timer is a child of this host, so destroying the host also drops a pending
          // call.
          auto* timer = new QTimer(this);
          timer->setSingleShot(true);
          QPointer<QTimer> guard(timer);
          connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
              // Deletion is deferred to the event loop, so the timer and this lambda with its fn
              // still exist while fn runs.
              timer->deleteLater();
              fn();
          });
          timer->start(ms);
          return [guard] {
              // Once the timer has fired and been deleted the guard is null, which makes a late
              // cancel do nothing.
              if (guard) {
                  guard->stop();
                  guard->deleteLater();
              }
          };
      }),
      picker_(defaultFolderPicker),
      screenFrame_(defaultScreenFrame) {}

// The window has no parent widget to delete it, so the host does. The fallback is cancelled first
// so that it cannot present a window that is being torn down.
PopupWindowHost::~PopupWindowHost() {
    cancelFallback();
    delete window_.data();
}

void PopupWindowHost::registerChannel() {
    if (!mainMessenger_)
        return;
    // Opens the way for callMain, which drops its messages until this is set.
    hostRegistered_ = true;
    QPointer<PopupWindowHost> self(this);
    MethodChannel(channels::kPopupHost, mainMessenger_, ChannelEnd::host)
        .setMethodCallHandler(
            [self](const QString& method, const QVariant& args, MethodReply reply) {
                if (!self) {
                    reply(MethodResult::notImplemented());
                    return;
                }
                self->handleHostCall(method, args, std::move(reply));
            });
}

void PopupWindowHost::handleHostCall(const QString& method, const QVariant& args,
                                     MethodReply reply) {
    const bool isText = args.typeId() == QMetaType::QString;
    if (method == QStringLiteral("show")) {
        if (!isText)
            return reply(badArgs("show: expected payload JSON string"));
        showPopup(args.toString());
        // Means that the request was taken, not that the popup is visible: that waits for reveal
        // or the fallback.
        reply(MethodResult::success(true));
    } else if (method == QStringLiteral("append")) {
        if (!isText)
            return reply(badArgs("append: expected URL text string"));
        // The result tells the caller whether the text was passed on. A hidden popup or a client
        // that is not ready gives false, and nothing is queued, unlike the payload of a show.
        const bool passed = window_ && window_->isVisible() && childReady_;
        if (passed)
            callChild(QStringLiteral("appendPayload"), args.toString());
        reply(MethodResult::success(passed));
    } else if (method == QStringLiteral("relay")) {
        if (!isText)
            return reply(badArgs("relay: expected payload JSON string"));
        // Visibility is not required here, so a relay also reaches the client of a hidden popup.
        const bool passed = childReady_ && childMessenger_;
        if (passed)
            callChild(QStringLiteral("onRelay"), args.toString());
        reply(MethodResult::success(passed));
    } else if (method == QStringLiteral("close")) {
        // Sends no onClosed, because the main side asked for this itself; cancel and the window's
        // own close request do send it.
        hidePopup();
        reply(MethodResult::success());
    } else {
        reply(MethodResult::notImplemented());
    }
}

void PopupWindowHost::handleChildCall(const QString& method, const QVariant& args,
                                      MethodReply reply) {
    const bool isText = args.typeId() == QMetaType::QString;
    if (method == QStringLiteral("ready")) {
        childReady_ = true;
        // Taking the payload out empties the slot, so a second ready does not deliver the same
        // request again.
        if (auto payload = std::exchange(pendingPayload_, std::nullopt))
            callChild(QStringLiteral("setPayload"), *payload);
        reply(MethodResult::success());
    } else if (method == QStringLiteral("submit")) {
        if (!isText)
            return reply(badArgs("submit: expected result JSON string"));
        // Hidden before the result is passed on, so the popup is already gone when the main client
        // reacts. This also stops a running fallback if the result comes before any reveal.
        hidePopup();
        callMain(QStringLiteral("onResult"), args.toString());
        reply(MethodResult::success());
    } else if (method == QStringLiteral("cancel")) {
        hidePopup();
        callMain(QStringLiteral("onClosed"));
        reply(MethodResult::success());
    } else if (method == QStringLiteral("relay")) {
        if (!isText)
            return reply(badArgs("relay: expected payload JSON string"));
        callMain(QStringLiteral("onRelay"), args.toString());
        reply(MethodResult::success());
    } else if (method == QStringLiteral("pickFolder")) {
        // With no window to attach a dialog to, the answer is an empty success, the same as when
        // the user cancels.
        if (!window_)
            return reply(MethodResult::success());
        const QVariantMap map =
            args.typeId() == QMetaType::QVariantMap ? args.toMap() : QVariantMap();
        // The reply is kept in the callback and sent when the dialog ends, so the child's call
        // stays open until then.
        picker_(window_, textOf(map, QStringLiteral("title")),
                textOf(map, QStringLiteral("initialDir")),
                [reply](const std::optional<QString>& path) {
                    reply(MethodResult::success(path ? QVariant(*path) : QVariant()));
                });
    } else if (method == QStringLiteral("startDrag")) {
        // The native handle exists only once the window has been created on the platform, hence
        // the second test.
        if (window_ && window_->windowHandle())
            window_->windowHandle()->startSystemMove();
        reply(MethodResult::success());
    } else if (method == QStringLiteral("resize")) {
        if (!window_)
            return reply(MethodResult::success());
        // A usable height is required, but a width that is missing, zero or negative just counts
        // as not given and the current width stays.
        const auto height = positive(args, QStringLiteral("height"));
        if (!height)
            return reply(badArgs("resize: invalid height"));
        applyLogicalHeight(*height, positive(args, QStringLiteral("width")));
        reply(MethodResult::success());
    } else if (method == QStringLiteral("reveal")) {
        // Both sizes are optional here: without a valid height the popup appears at the size it
        // has, and a width given alone is not applied.
        presentPopup(positive(args, QStringLiteral("height")),
                     positive(args, QStringLiteral("width")));
        reply(MethodResult::success());
    } else {
        reply(MethodResult::notImplemented());
    }
}

void PopupWindowHost::ensurePopupWindow() {
    if (window_)
        return;
    // Set before the runner starts, so a nested call during startup finds the window and does not
    // create a second one.
    window_ = new QuickPopupWindow();
    QPointer<PopupWindowHost> self(this);
    window_->onCloseRequest = [self] {
        if (!self)
            return;
        self->hidePopup();
        self->callMain(QStringLiteral("onClosed"));
    };
    childMessenger_ = std::make_unique<BinaryMessenger>();
    // Installed before the runner below, so the client's first calls, ready among them, find a
    // handler.
    MethodChannel(channels::kPopupChild, childMessenger_.get(), ChannelEnd::host)
        .setMethodCallHandler(
            [self](const QString& method, const QVariant& args, MethodReply reply) {
                if (!self) {
                    reply(MethodResult::notImplemented());
                    return;
                }
                self->handleChildCall(method, args, std::move(reply));
            });
    if (runner_)
        runner_(HostContext{window_, childMessenger_.get()});
}

void PopupWindowHost::showPopup(const QString& payload) {
    ensurePopupWindow();
    // A popup that is still visible is hidden too, so the previous content does not show while the
    // client loads the new payload. The fallback of the earlier show is cancelled with it.
    hidePopup();
    // Tested after ensurePopupWindow because the client may report ready while it is being
    // started. Until it does, there is one slot: a second show replaces the waiting payload, and
    // the client receives the latest one.
    if (childReady_)
        callChild(QStringLiteral("setPayload"), payload);
    else
        pendingPayload_ = payload;
    recenter();
    QPointer<PopupWindowHost> self(this);
    // Covers a client that never asks for reveal: after the delay the popup is presented at its
    // current size.
    cancelFallback_ = scheduler_(kRevealFallbackMs, [self] {
        if (!self)
            return;
        // The timer has already fired, so its cancel function is dropped before presentPopup would
        // call it.
        self->cancelFallback_ = nullptr;
        qWarning("[popup-host] reveal timed out, force presenting popup");
        self->presentPopup(std::nullopt, std::nullopt);
    });
}

void PopupWindowHost::cancelFallback() {
    // The member is emptied before the call, so a repeated or nested cancel finds nothing to do.
    if (auto cancel = std::exchange(cancelFallback_, nullptr))
        cancel();
}

void PopupWindowHost::hidePopup() {
    cancelFallback();
    if (window_)
        window_->hide();
}

void PopupWindowHost::presentPopup(std::optional<double> height, std::optional<double> width) {
    cancelFallback();
    if (!window_)
        return;
    if (height) {
        if (window_->isVisible()) {
            applyLogicalHeight(*height, width);
        } else {
            // Sized before it is seen: no frame at the old size shows.
            const double opacity = window_->windowOpacity();
            // The window is shown fully transparent and lets mouse input through while it is
            // resized; afterwards both settings are put back, with the opacity it had before.
            window_->setWindowOpacity(0);
            window_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            window_->show();
            applyLogicalHeight(*height, width);
            window_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            window_->setWindowOpacity(opacity);
        }
    }
    // Also reached when the window is already visible, where show() changes nothing and the next
    // two calls bring it to the front.
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void PopupWindowHost::applyLogicalHeight(double height, std::optional<double> width) {
    if (!window_)
        return;
    const QRect current = window_->geometry();
    const std::optional<QRect> bounds = screenFrame_ ? screenFrame_(window_) : std::nullopt;
    const QRect frame = bounds.value_or(current);
    // Caps the height at nine tenths of the frame and cuts off the fraction: on a frame 1080 high,
    // a request for 1200 gives 972 and one for 500 stays 500.
    const int newHeight = static_cast<int>(std::min(0.9 * frame.height(), height));
    int left = current.left();
    int newWidth = current.width();
    if (width) {
        // Half of the growth goes to each side. A popup at left 760 and 400 wide that becomes 600
        // wide moves to 660, and its centre stays at 960.
        newWidth = static_cast<int>(std::min(0.9 * frame.width(), *width));
        // The horizontal centre stays.
        left = static_cast<int>(current.left() - (newWidth - current.width()) * 0.5);
        if (bounds) {
            // Pulls the popup back inside the screen. On a frame from 0 to 1920, a left of 1400
            // with width 600 becomes 1320. Since the width is at most nine tenths of the frame,
            // the right-hand limit never falls left of the frame's start, so the two steps do not
            // conflict.
            left = std::max(left, frame.left());
            left = std::min(left, frame.left() + frame.width() - newWidth);
        }
    }
    // The top edge stays where it is.
    window_->setGeometry(left, current.top(), newWidth, newHeight);
}

void PopupWindowHost::recenter() {
    if (!window_)
        return;
    const std::optional<QRect> frame = screenFrame_ ? screenFrame_(nullptr) : std::nullopt;
    if (!frame)
        return;
    // The top sits where a window of the initial height, centred, has its top.
    const QSize size = window_->size();
    // Uses the current width but the fixed initial height, so a popup that grew for an earlier
    // request opens with its top at the same place. A width of 400 on a frame 1920 wide gives an
    // offset of 760.
    window_->move(frame->left() + (frame->width() - size.width()) / 2,
                  frame->top() + (frame->height() - kPopupInitialHeight) / 2);
}

void PopupWindowHost::callMain(const QString& method, const QVariant& args) {
    // Without a registered channel or a living messenger the message is dropped silently.
    if (hostRegistered_ && mainMessenger_)
        MethodChannel(channels::kPopupHost, mainMessenger_, ChannelEnd::host)
            .invokeMethod(method, args);
}

void PopupWindowHost::callChild(const QString& method, const QVariant& args) {
    if (childMessenger_)
        MethodChannel(channels::kPopupChild, childMessenger_.get(), ChannelEnd::host)
            .invokeMethod(method, args);
}

std::optional<QString> PopupWindowHost::resolveInitialDirectory(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    // Climbs from the wanted path to the nearest ancestor that exists: if /home/a/b/c is asked for
    // and only /home/a exists, the result is /home/a. Cleaning first removes doubled slashes and
    // dot segments, so each step up drops one real component.
    QString current = QDir::cleanPath(path);
    while (true) {
        if (QFileInfo::exists(current))
            return current;
        const QString parent = QFileInfo(current).path();
        // A path that is its own parent is the top, so the loop ends here instead of repeating it
        // forever.
        if (parent == current)
            return std::nullopt;
        current = parent;
    }
}

}  // namespace velmora::host
