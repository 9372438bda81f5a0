// What keep-awake and auto-shutdown follow: the download controller's task activity and the
// keep-awake setting, each an object that emits changed() plus functions that read it. The
// home page binds the real controller and settings; tests bind plain objects.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

namespace velmora {

class DownloadController;
class SettingsProvider;

struct TaskActivitySource {
    QObject* notifier = nullptr;              // emits changed() after every change
    std::function<bool()> hasActiveTransfer;  // a task is downloading, preparing or resuming
    std::function<int()> activeCount;         // tasks downloading, pending, preparing or resuming
};

struct KeepAwakeSetting {
    QObject* notifier = nullptr;  // emits changed()
    std::function<bool()> enabled;
};

// The controller's activity: a transfer is active while a task is downloading, preparing or
// resuming; the active count also counts pending tasks.
TaskActivitySource taskActivityOf(DownloadController& controller);
// SettingsProvider.keepAwakeWhileDownloading.
KeepAwakeSetting keepAwakeSettingOf(SettingsProvider& settings);

// Calls a function on every changed() of an object while it lives (and the object does).
class ChangeListener : public QObject {
    Q_OBJECT
public:
    ChangeListener(QObject* source, std::function<void()> onChange);
    bool isConnected() const { return static_cast<bool>(connection_); }
    // The source, or nullptr once it is gone.
    QObject* source() const { return source_; }

private slots:
    void relay();

private:
    QPointer<QObject> source_;
    std::function<void()> onChange_;
    QMetaObject::Connection connection_;
};

}  // namespace velmora
