// The freedesktop notification service (org.freedesktop.Notifications) on a D-Bus connection.
#pragma once

#include "platform/system_notifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>

namespace velmora {

class FreedesktopNotifications final : public QObject, public SystemNotifications {
    Q_OBJECT
public:
    explicit FreedesktopNotifications(QDBusConnection connection = QDBusConnection::sessionBus());

    void initialize(const QList<NotificationCategory>& categories, ResponseHandler onResponse,
                    InitDone done) override;
    bool hasPermissionRequest() const override { return false; }
    void requestPermission(PermissionDone done) override { done(true, {}); }
    void show(const NotificationRequest& request, ShowDone done) override;

    // The action list of a category as the service takes it: key, label, key, label, ...; the
    // "default" action stands for a click on the notification itself.
    QStringList actionsFor(const QString& categoryId) const;

private slots:
    void onActionInvoked(uint serverId, const QString& actionKey);
    void onNotificationClosed(uint serverId, uint reason);

private:
    QDBusConnection connection_;
    QList<NotificationCategory> categories_;
    ResponseHandler onResponse_;
    bool signalsConnected_ = false;
    bool bodyMarkup_ = false;
    QHash<uint, QString> payloads_;  // by the service's notification id
    QHash<int, uint> serverIds_;     // our id -> the service's id, for replacing
};

}  // namespace velmora
