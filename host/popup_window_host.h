// The quick popup's window and its UI instance. The host makes a small frameless window that
// stays on top, runs a second instance of the client in it on a messenger of its own, and relays
// texts between "velmora/popup_host" (main instance) and "velmora/popup_child" (popup instance)
// without reading them. It also shows, hides, sizes and places the window, runs the folder
// chooser for the popup and lets the user drag the window.
#pragma once

#include "platform/host_context.h"
#include "platform/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace velmora::host {

// The popup's top-level window: a close request only hides it.
class QuickPopupWindow final : public QWidget {
    Q_OBJECT
public:
    explicit QuickPopupWindow(QWidget* parent = nullptr);
    std::function<void()> onCloseRequest;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class PopupWindowHost : public QObject {
    Q_OBJECT
public:
    static constexpr int kPopupWidth = 520;
    static constexpr int kPopupInitialHeight = 600;
    static constexpr int kPopupCornerRadius = 12;
    static constexpr int kRevealFallbackMs = 3000;

    // Runs `fn` after `ms`; the answer cancels it (a no-op once it has run).
    using Scheduler = std::function<std::function<void()>(int ms, std::function<void()> fn)>;
    // Starts the popup UI instance ("--quick-popup") on the window and messenger given.
    using InstanceRunner = std::function<void(const HostContext& context)>;
    // The folder chooser over the popup window; `done` gets the folder or none.
    using FolderPicker =
        std::function<void(QWidget* parent, const QString& title, const QString& initialDir,
                           std::function<void(std::optional<QString>)> done)>;
    // The visible frame of the screen the window is on (the first screen when it is on none),
    // none without screens.
    using ScreenFrame = std::function<std::optional<QRect>(const QWidget* window)>;

    PopupWindowHost(BinaryMessenger* mainMessenger, InstanceRunner runner,
                    QObject* parent = nullptr);
    ~PopupWindowHost() override;

    void setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }
    void setFolderPicker(FolderPicker picker) { picker_ = std::move(picker); }
    void setScreenFrame(ScreenFrame frame) { screenFrame_ = std::move(frame); }

    // Installs the handler of "velmora/popup_host" on the main instance's messenger.
    void registerChannel();

    QuickPopupWindow* window() const { return window_; }
    BinaryMessenger* childMessenger() const { return childMessenger_.get(); }
    bool childReady() const { return childReady_; }
    const std::optional<QString>& pendingPayload() const { return pendingPayload_; }
    bool revealArmed() const { return static_cast<bool>(cancelFallback_); }

    // The folder the chooser starts in: the path, else its nearest existing ancestor; none for
    // an empty path or when nothing exists up to the root.
    static std::optional<QString> resolveInitialDirectory(const QString& path);

private:
    void handleHostCall(const QString& method, const QVariant& args, MethodReply reply);
    void handleChildCall(const QString& method, const QVariant& args, MethodReply reply);
    void ensurePopupWindow();
    void showPopup(const QString& payload);
    void hidePopup();
    void presentPopup(std::optional<double> height, std::optional<double> width);
    void applyLogicalHeight(double height, std::optional<double> width);
    void recenter();
    void callMain(const QString& method, const QVariant& args = {});
    void callChild(const QString& method, const QVariant& args = {});
    void cancelFallback();

    BinaryMessenger* mainMessenger_;
    InstanceRunner runner_;
    Scheduler scheduler_;
    FolderPicker picker_;
    ScreenFrame screenFrame_;
    QPointer<QuickPopupWindow> window_;
    std::unique_ptr<BinaryMessenger> childMessenger_;
    bool hostRegistered_ = false;
    bool childReady_ = false;
    std::optional<QString> pendingPayload_;
    std::function<void()> cancelFallback_;
};

}  // namespace velmora::host
