// The host's main window: the home of the main UI instance. It opens the host's channels on that
// instance's messenger in a fixed order and answers the window and launch-at-login channels.
#pragma once

#include "floating_ball_panel.h"
#include "platform/method_channel.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

namespace velmora::host {

class AppDelegate;
class PopupWindowHost;

// What the launch-at-login channel works on.
class LoginItemBackend {
public:
    virtual ~LoginItemBackend() = default;
    virtual bool isEnabled() const = 0;
    virtual bool setEnabled(bool enabled) = 0;
};

class HostMainWindow : public QMainWindow {
    Q_OBJECT
public:
    HostMainWindow(BinaryMessenger* messenger, AppDelegate* delegate,
                   std::shared_ptr<LoginItemBackend> loginItem, QWidget* parent = nullptr);

    // login_item, the floating ball, the popup host, then the window channel.
    void openChannels();
    FloatingBallPanel* floatingBall() const { return ball_.get(); }
    // Answers "velmora/popup_host" once the channels open; without one it answers
    // not-implemented.
    void setPopupHost(PopupWindowHost* popup);

    // Sets the application's icon from a PNG, or back to the built-in one.
    std::function<void(const QString& path)> setAppIcon;

private:
    void handleWindowCall(const QString& method, const QVariant& arguments, MethodReply reply);

    BinaryMessenger* messenger_;
    QPointer<AppDelegate> delegate_;
    std::shared_ptr<LoginItemBackend> loginItem_;
    std::unique_ptr<FloatingBallPanel> ball_;
    QPointer<PopupWindowHost> popup_;
};

// The window channel's and the launch-at-login channel's handlers, for a window and delegate.
MethodHandler loginItemHandler(std::shared_ptr<LoginItemBackend> backend);

}  // namespace velmora::host
