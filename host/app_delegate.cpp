/*
 * Brings the main window back or hides it, and hands opened links to the messenger's channel.
 * Links wait in one queue that is emptied from the front only after a successful answer. A missing
 * window or messenger, or a failed call, leads to a delayed retry, and the queue is dropped once
 * the retries run out.
 */
#include "app_delegate.h"

#include <QTimer>

#include <algorithm>

namespace velmora::host {

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent), scheduler_([this](int ms, std::function<void()> fn) {
          QTimer::singleShot(ms, this, std::move(fn));
      }) {}

bool AppDelegate::restoreMainWindow() {
    if (!window_)
        return false;
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    if (window_->isMinimized())
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    if (!window_->isVisible())
        window_->show();
    window_->raise();
    window_->activateWindow();
    return true;
}

bool AppDelegate::hideMainWindowToTray() {
    if (!window_)
        return false;
    window_->hide();
    return true;
}

void AppDelegate::openUrls(const QStringList& urls) {
    QStringList kept;
    for (const QString& url : urls) {
        if (!url.isEmpty())
            kept << url;
    }
    if (kept.isEmpty())
        return;
    pendingUrls_ << kept;
    // New links give the whole queue a fresh set of retries, older links included.
    deliverRetryCount_ = 0;
    deliverPendingUrls();
    restoreMainWindow();
}

void AppDelegate::deliverPendingUrls() {
    // One call at a time: links opened meanwhile wait for its answer and go in the next call.
    if (pendingUrls_.isEmpty() || deliveryInFlight_)
        return;
    if (!window_ || !messenger_) {
        scheduleDeliverRetry();
        return;
    }
    QPointer<AppDelegate> self(this);
    // With a and b sent and c opened meanwhile, success removes two entries and the next call
    // carries c.
    const QStringList sent = pendingUrls_;
    deliveryInFlight_ = true;
    MethodChannel(channels::kSingleInstance, messenger_)
        .invokeMethod(QStringLiteral("onSecondInstance"), sent,
                      [self, count = sent.size()](const MethodResult& result) {
                          if (!self)
                              return;
                          // Cleared before both outcomes, since a set flag would make every later
                          // delivery return early.
                          self->deliveryInFlight_ = false;
                          if (!result.isSuccess()) {
                              self->scheduleDeliverRetry();
                              return;
                          }
                          // Only what this call carried was taken; the list only grows at its
                          // end while a call is out.
                          self->pendingUrls_.remove(0, std::min(count, self->pendingUrls_.size()));
                          self->deliverPendingUrls();
                      });
}

void AppDelegate::scheduleDeliverRetry() {
    if (deliverRetryCount_ >= kMaxRetries) {
        pendingUrls_.clear();
        return;
    }
    ++deliverRetryCount_;
    // A retry that fires after the delegate is destroyed finds a null pointer and does nothing.
    QPointer<AppDelegate> self(this);
    scheduler_(kRetryDelayMs, [self] {
        if (self)
            self->deliverPendingUrls();
    });
}

}  // namespace velmora::host
