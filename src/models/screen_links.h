// The screens and services of other parts of the application that a window's screens open or
// follow: the new-download dialog, the settings page, the detail panels, the RSS, queue and
// category dialogs, the cloud account with its devices and pairing, settings sync and feedback.
// Each window owns one `HomeLinks` and hands it down to its screens; the application fills the
// entries of the parts that exist. A control whose entry is empty is hidden, and a service whose
// entry is empty is skipped.
#pragma once

#include "models/custom_category.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace velmora {

class DownloadController;
class DownloadTask;
class LocaleNotifier;
class PluginProvider;
class RssProvider;
class SettingsProvider;
class ThemeProvider;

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
};

// One searchable setting as the header search lists it; the settings page makes the list in the
// current language and knows its entries again by `key`.
struct SettingsSearchEntry {
    QString key;
    // The settings category by its member name ("general", "proxy", "about", ...).
    QString category;
    QString categoryLabel;
    QString title;
    QString description;
    QStringList keywords;
    QString icon;
};

// How the settings view opens: at the highlighted entry's category, else at `category`, else at
// the general section.
struct SettingsPageArgs {
    std::function<void()> onBack;
    SettingsProvider* settings = nullptr;
    PluginProvider* plugins = nullptr;
    DownloadController* controller = nullptr;
    // The window's theme and language choice (appearance settings); absent in some tests.
    ThemeProvider* theme = nullptr;
    LocaleNotifier* locale = nullptr;
    std::optional<QString> category;
    std::optional<SettingsSearchEntry> highlight;
};

struct DetailPanelArgs {
    DownloadController* controller = nullptr;
    std::function<void()> onClose;
    // Only the task panel takes it.
    RssProvider* rss = nullptr;
    bool underList = false;
    std::function<void()> onTogglePosition;
};

// A paired device of the local network.
struct LocalDeviceInfo {
    // The device's key fingerprint: the id under which downloads are sent to it.
    QString fingerprint;
    QString name;
    QString platform;  // "windows", "macos", "linux", "android", "ios", ...
    bool online = false;
};

// What the secret store has to tell the user: that secrets went to the private file (once), or
// that a client feature could not keep or read its secret.
enum class SecretNoticeKind { keptInFile, cloudSessionNotKept, cloudSessionUnreadable };

struct SecretNotice {
    SecretNoticeKind kind = SecretNoticeKind::keptInFile;
    QString reason;  // empty for `keptInFile`
};

// Holds the notices until a window shows them: `pending` tells that `takePending` has some.
class SecretNoticeSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual QList<SecretNotice> takePending() = 0;

signals:
    void pending();
};

// The trimmed name, with " · " and the first six characters of the id when another device of the
// list has the same trimmed name; the short id alone for a blank name.
QString deviceLabel(const AccountDevice& device, const QList<AccountDevice>& devices);

// The signed-in account's devices.
class AccountDeviceSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool isAuthenticated() const = 0;
    // Every device of the account, this one included.
    virtual QList<AccountDevice> devices() const = 0;
    // The devices other than this installation, in the cached order.
    virtual QList<AccountDevice> remoteDevices() const = 0;
    // Fetches the list again; failures are swallowed.
    virtual void refreshDevices() = 0;

signals:
    void changed();
};

// Local-network pairing.
class LocalPairingSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Starts following the engine's link events; later calls do nothing.
    virtual void attach() {}
    virtual QList<LocalDeviceInfo> devices() const = 0;
    virtual bool hasIncomingPairing() const = 0;

signals:
    void changed();
};

enum class CloudSyncStatus { disabled, connecting, syncing, synced, error };

// Settings synchronisation with the cloud service.
class SettingsSyncSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual CloudSyncStatus status() const = 0;
    virtual std::optional<QString> lastError() const = 0;
    virtual void attach(LocaleNotifier* locale, SettingsProvider* settings,
                        ThemeProvider* theme) = 0;
    // The user's switch, the local time of the last completed synchronisation, turning it on or
    // off and asking for a synchronisation now. A source that cannot synchronise keeps these.
    virtual bool enabled() const { return false; }
    virtual std::optional<QDateTime> lastSyncedAt() const { return std::nullopt; }
    virtual void setEnabled(bool) {}
    virtual void syncNow() {}
    // Called with the number of settings applied from other devices and the last device's name.
    std::function<void(int count, std::optional<QString> deviceName)> onRemoteApplied;

signals:
    void changed();
};

struct HomeLinks {
    // New-download dialog.
    std::function<void(QWidget* context, DownloadController&, SettingsProvider&)>
        showNewDownloadDialog;

    // The application menu, opened from the header bar's menu button under `anchor`.
    std::function<void(QWidget* anchor)> showAppMenu;

    // Settings page and its search entries.
    std::function<QWidget*(const SettingsPageArgs&, QWidget* parent)> makeSettingsPage;
    std::function<QList<SettingsSearchEntry>()> settingsSearchItems;

    // Detail panels of a task and of a group.
    std::function<QWidget*(const DetailPanelArgs&, QWidget* parent)> makeDetailPanel;
    std::function<QWidget*(const DetailPanelArgs&, QWidget* parent)> makeGroupDetailPanel;

    // RSS, queues and categories.
    std::function<QWidget*(RssProvider&, std::function<void(const QString& taskId)> onRevealTask,
                           std::function<void(const QString& sourceId)> onEditSource,
                           QWidget* parent)>
        makeRssItemList;
    std::function<void(QWidget* context, RssProvider&, DownloadController&,
                       const QString& sourceId)>
        showRssManagerDialog;
    std::function<void(QWidget* context, RssProvider&, DownloadController&)> showRssWizardDialog;
    std::function<void(QWidget* context, DownloadController&, const QString& queueId)>
        showQueueManagerDialog;
    // `onDelete` is empty when the editor offers no delete.
    std::function<void(QWidget* context, std::optional<CustomCategory> category,
                       std::function<void()> onDelete,
                       std::function<void(const CustomCategory&)> onSave)>
        showCategoryEditDialog;

    // The floating ball: turning it on or off (the service stores the setting) and applying its
    // show-while-active rule again.
    std::function<void(bool enabled)> setFloatingBallEnabled;
    std::function<void()> refreshFloatingBall;

    // Cloud account, devices and pairing.
    AccountDeviceSource* accountDevices = nullptr;
    LocalPairingSource* localPairing = nullptr;
    SettingsSyncSource* settingsSync = nullptr;
    SecretNoticeSource* secretNotices = nullptr;
    std::function<void()> attachCloudServices;
    std::function<void()> notifyCdnTaskCompleted;
    std::function<void(QWidget* context)> showAddDeviceDialog;
    // `done` runs when the dialog has closed, whatever its result.
    std::function<void(QWidget* context, std::function<void()> done)> showIncomingPairingDialog;

    // The webhook endpoints card of the notification settings (header, rows or empty card,
    // footnote), made for the page's settings and the window's controller.
    std::function<QWidget*(SettingsProvider&, DownloadController*, QWidget* parent)>
        makeWebhookSettings;

    // Feedback dialog of the shell.
    std::function<void(QWidget* context)> showFeedbackDialog;

    // What the task rows and their menu open.
    TaskListHooks taskList;
};

}  // namespace velmora
