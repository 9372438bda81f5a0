// System notifications with actions. On Linux (and anywhere a session bus is present) the
// freedesktop notification service over D-Bus; tests install a fake.
#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

struct NotificationAction {
    QString id;
    QString title;
    bool bringsAppToFront = false;
};

struct NotificationCategory {
    QString id;
    QList<NotificationAction> actions;
};

struct NotificationRequest {
    int id = 0;  // showing an id again replaces the earlier notification
    QString title;
    QString body;
    QString payload;
    QString categoryId;
};

class SystemNotifications {
public:
    // The chosen action (empty for a click on the notification itself) and the payload.
    using ResponseHandler = std::function<void(const QString& actionId, const QString& payload)>;
    // An empty error text means success.
    using InitDone = std::function<void(std::optional<bool> result, const QString& error)>;
    using PermissionDone = std::function<void(bool granted, const QString& error)>;
    using ShowDone = std::function<void(const QString& error)>;

    virtual ~SystemNotifications() = default;
    virtual void initialize(const QList<NotificationCategory>& categories,
                            ResponseHandler onResponse, InitDone done) = 0;
    // Whether the platform asks the user for permission (macOS does; the freedesktop service
    // does not).
    virtual bool hasPermissionRequest() const = 0;
    virtual void requestPermission(PermissionDone done) = 0;
    virtual void show(const NotificationRequest& request, ShowDone done) = 0;

    static SystemNotifications& instance();
    // Tests: install a fake; nullptr puts the system's service back.
    static void setInstance(SystemNotifications* notifications);
};

}  // namespace velmora
