// The host's application delegate: shows and hides the main window for the window channel and
// hands files and links opened with the application to the main UI instance, retrying while the
// instance cannot take them yet.
#pragma once

#include "platform/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace velmora::host {

class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr int kRetryDelayMs = 500;
    static constexpr int kMaxRetries = 20;

    // Runs `fn` after `ms` on the event loop.
    using Scheduler = std::function<void(int ms, std::function<void()> fn)>;

    explicit AppDelegate(QObject* parent = nullptr);

    // The main window and the messenger of the UI instance that runs in it.
    void setMainWindow(QWidget* window) { window_ = window; }
    void setMessenger(BinaryMessenger* messenger) { messenger_ = messenger; }
    void setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

    // Shows, de-miniaturises, raises and activates the main window; false without one.
    bool restoreMainWindow();
    // Hides the main window; false without one.
    bool hideMainWindowToTray();
    // Files (as file URLs) and links opened with the application.
    void openUrls(const QStringList& urls);

    const QStringList& pendingUrls() const { return pendingUrls_; }
    qint64 deliverRetryCount() const { return deliverRetryCount_; }

private:
    void deliverPendingUrls();
    void scheduleDeliverRetry();

    QPointer<QWidget> window_;
    BinaryMessenger* messenger_ = nullptr;
    Scheduler scheduler_;
    QStringList pendingUrls_;
    qint64 deliverRetryCount_ = 0;
    bool deliveryInFlight_ = false;
};

}  // namespace velmora::host
