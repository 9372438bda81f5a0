// Screens of later subsystems that the task rows and their menu call: the move-to-queue picker
// and the account's device list. Each is a slot the owning subsystem fills when it starts; a
// control whose slot is empty is not shown.
#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace velmora {

class DownloadController;
class DownloadTask;

struct AccountDevice {
    QString deviceId;
    QString name;
    QString platform;  // "windows", "macos", "linux", "android", "ios", ...
    bool isCurrent = false;
    bool isOnline = false;
};

struct AccountDevices {
    // The cached devices of the account, this installation included.
    QList<AccountDevice> devices;
    // Some device other than this installation exists.
    bool hasRemoteDevices = false;
};

struct TaskListHooks {
    // Opens the move-to-queue picker for a task.
    std::function<void(QWidget* context, DownloadController& controller, const DownloadTask& task)>
        showMoveToQueueDialog;
    // The signed-in account's devices.
    std::function<AccountDevices()> accountDevices;

    static TaskListHooks& instance();
};

}  // namespace velmora
