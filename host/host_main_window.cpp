/*
 * Builds the main window and routes the host's channel calls to it. openChannels installs the
 * handlers on the shared messenger; window calls pass a check that the window still exists and
 * reach handleWindowCall, which acts on the widget itself or hands tray work to the delegate, and
 * each path through it replies exactly once. The popup host has to be set before openChannels
 * runs, because that call looks at it once to choose who answers the popup channel.
 */
#include "host_main_window.h"

#include "app_delegate.h"
#include "popup_window_host.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QVariantMap>

namespace velmora::host {

namespace {

MethodHandler notImplementedHandler() {
    return [](const QString&, const QVariant&, MethodReply reply) {
        reply(MethodResult::notImplemented());
    };
}

}  // namespace

// The handler holds its own shared reference to the backend, so it does not depend on the window
// that passed it in. With a null backend the state reads as off and a request to change it has no
// effect.
MethodHandler loginItemHandler(std::shared_ptr<LoginItemBackend> backend) {
    return [backend](const QString& method, const QVariant& arguments, MethodReply reply) {
        if (method == QStringLiteral("loginItemIsEnabled")) {
            reply(MethodResult::success(backend && backend->isEnabled()));
        } else if (method == QStringLiteral("loginItemSetEnabled")) {
            if (arguments.typeId() == QMetaType::QVariantMap) {
                const QVariant value = arguments.toMap().value(QStringLiteral("setEnabledValue"));
                // The type is checked first because QVariant converts freely: the text "yes" would
                // become true. A string or number under this key leaves the setting as it was.
                if (value.typeId() == QMetaType::Bool && backend)
                    backend->setEnabled(value.toBool());
            }
            reply(MethodResult::success());
        } else {
            reply(MethodResult::notImplemented());
        }
    };
}

HostMainWindow::HostMainWindow(BinaryMessenger* messenger, AppDelegate* delegate,
                               std::shared_ptr<LoginItemBackend> loginItem, QWidget* parent)
    : QMainWindow(parent),
      messenger_(messenger),
      delegate_(delegate),
      loginItem_(std::move(loginItem)) {
    setWindowTitle(QStringLiteral("Velmora"));
    resize(1280, 720);
    setAppIcon = [](const QString& path) {
        // Filled on the first call, before that call replaces the icon, so it keeps whatever icon
        // the application had until then. The startup icon must therefore be set before the first
        // use.
        static const QIcon builtIn = QApplication::windowIcon();
        // An empty path, a missing file and an unreadable picture all end as a null image, which
        // brings the built-in icon back.
        const QImage image = path.isEmpty() ? QImage() : QImage(path);
        QApplication::setWindowIcon(image.isNull() ? builtIn : QIcon(QPixmap::fromImage(image)));
    };
}

void HostMainWindow::setPopupHost(PopupWindowHost* popup) {
    popup_ = popup;
}

void HostMainWindow::openChannels() {
    MethodChannel(channels::kLoginItem, messenger_)
        .setMethodCallHandler(loginItemHandler(loginItem_));
    // The handlers stay on the messenger and can be called after this window is destroyed. The
    // QPointer reads null then, so each handler tests it before touching a member.
    QPointer<HostMainWindow> self(this);
    // Two-way: the client pushes pictures here, the ball reports clicks and drops back.
    const MethodChannel ball(channels::kFloatingBall, messenger_, ChannelEnd::host);
    // The panel's callback owns a copy of the channel, so it can still report after this function
    // returns. The panel is created before the handler below is installed, since that handler uses
    // ball_ without testing it.
    ball_ = std::make_unique<FloatingBallPanel>(desktopBallPanelEnv(
        [ball](const QString& method, const QVariant& args) { ball.invokeMethod(method, args); }));
    ball.setMethodCallHandler(
        [self](const QString& method, const QVariant& args, MethodReply reply) {
            if (!self) {
                reply(MethodResult::notImplemented());
                return;
            }
            self->ball_->handle(method, args, reply);
        });
    if (popup_)
        popup_->registerChannel();
    else
        MethodChannel(channels::kPopupHost, messenger_)
            .setMethodCallHandler(notImplementedHandler());
    MethodChannel(channels::kWindow, messenger_)
        .setMethodCallHandler(
            [self](const QString& method, const QVariant& args, MethodReply reply) {
                if (!self) {
                    // The window is gone: only the commands that need it do nothing.
                    reply(MethodResult::success());
                    return;
                }
                self->handleWindowCall(method, args, std::move(reply));
            });
}

void HostMainWindow::handleWindowCall(const QString& method, const QVariant& arguments,
                                      MethodReply reply) {
    // The tray commands are answered here and return early because they can fail: the common
    // success reply at the end would hide a false from the delegate.
    if (method == QStringLiteral("restore") || method == QStringLiteral("hideToTray")) {
        if (!delegate_) {
            reply(MethodResult::error(QStringLiteral("window_delegate_unavailable"),
                                      QStringLiteral("AppDelegate is unavailable")));
            return;
        }
        if (method == QStringLiteral("restore")) {
            if (delegate_->restoreMainWindow())
                reply(MethodResult::success());
            else
                reply(MethodResult::error(QStringLiteral("window_restore_failed"),
                                          QStringLiteral("Failed to restore the main window")));
        } else {
            if (delegate_->hideMainWindowToTray())
                reply(MethodResult::success());
            else
                reply(MethodResult::error(
                    QStringLiteral("window_hide_to_tray_failed"),
                    QStringLiteral("Failed to hide the main window to the tray")));
        }
        return;
    }
    if (method == QStringLiteral("hide")) {
        showMinimized();
    } else if (method == QStringLiteral("hideOthers") || method == QStringLiteral("showAll")) {
        // No other applications' windows to hide or show here.
    } else if (method == QStringLiteral("front")) {
        // raise() changes the stacking order and activateWindow() asks for the keyboard focus;
        // neither does the other's work.
        raise();
        activateWindow();
    } else if (method == QStringLiteral("zoom")) {
        isMaximized() ? showNormal() : showMaximized();
    } else if (method == QStringLiteral("toggleFullScreen")) {
        isFullScreen() ? showNormal() : showFullScreen();
    } else if (method == QStringLiteral("setAppIcon")) {
        // Arguments that are no map, or an iconPath that is no string, leave the path empty, which
        // means the built-in icon rather than an error.
        QString path;
        if (arguments.typeId() == QMetaType::QVariantMap) {
            const QVariant value = arguments.toMap().value(QStringLiteral("iconPath"));
            if (value.typeId() == QMetaType::QString)
                path = value.toString();
        }
        // A public, replaceable function that may have been emptied; calling an empty
        // std::function throws.
        if (setAppIcon)
            setAppIcon(path);
    } else {
        // Returns at once so that an unknown method does not also reach the success reply below.
        reply(MethodResult::notImplemented());
        return;
    }
    reply(MethodResult::success());
}

}  // namespace velmora::host
