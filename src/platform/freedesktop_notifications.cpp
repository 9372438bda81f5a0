/*
 * Shows desktop notifications through asynchronous D-Bus calls and reports the user's clicks back
 * to the client. initialize comes first: it stores the categories and the response handler and
 * subscribes to the service's signals. show then links the client's id to the service's id, and
 * that id to the payload; the two signal slots use these links to answer clicks and to forget
 * closed notifications.
 */
#include "platform/freedesktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace velmora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// actionsFor sends this key and onActionInvoked turns it back into an empty action id, so both
// must use the same text.
const QString kDefaultAction = QStringLiteral("default");

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection connection)
    : connection_(std::move(connection)) {}

void FreedesktopNotifications::initialize(const QList<NotificationCategory>& categories,
                                          ResponseHandler onResponse, InitDone done) {
    // Here done runs before initialize returns; the other outcomes come later, through the
    // watcher.
    if (!connection_.isConnected()) {
        done(std::nullopt,
             QStringLiteral("no D-Bus session bus: ") + connection_.lastError().message());
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(
        connection_.asyncCall(call(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, categories, onResponse, done](QDBusPendingCallWatcher*) {
                // Deleted on a later turn, because this runs inside the watcher's own signal and
                // the reply is still read from it.
                watcher->deleteLater();
                QDBusPendingReply<QStringList> reply = *watcher;
                if (reply.isError()) {
                    done(std::nullopt,
                         reply.error().name() + QStringLiteral(": ") + reply.error().message());
                    return;
                }
                bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
                categories_ = categories;
                onResponse_ = onResponse;
                // The flag is set only when both subscriptions succeed, so after a failure the
                // next initialize tries again.
                if (!signalsConnected_) {
                    signalsConnected_ =
                        connection_.connect(kService, kPath, kInterface,
                                            QStringLiteral("ActionInvoked"), this,
                                            SLOT(onActionInvoked(uint, QString))) &&
                        connection_.connect(kService, kPath, kInterface,
                                            QStringLiteral("NotificationClosed"), this,
                                            SLOT(onNotificationClosed(uint, uint)));
                }
                done(true, {});
            });
}

// For a category with one action, id open and title Open, the list is default, an empty label,
// open, Open. An unknown category gives just the first pair.
QStringList FreedesktopNotifications::actionsFor(const QString& categoryId) const {
    QStringList actions{kDefaultAction, QString()};
    for (const NotificationCategory& category : categories_) {
        if (category.id != categoryId)
            continue;
        for (const NotificationAction& action : category.actions) {
            actions << action.id << action.title;
        }
    }
    return actions;
}

void FreedesktopNotifications::show(const NotificationRequest& request, ShowDone done) {
    // File names are shown as they are, never read as markup.
    const QString body = bodyMarkup_ ? request.body.toHtmlEscaped() : request.body;
    QVariantMap hints{{QStringLiteral("category"), QStringLiteral("transfer.complete")}};
    QDBusMessage message = call(QStringLiteral("Notify"));
    // Order and exact types form the signature of Notify, hence 0u and qint32. The second argument
    // is the notification to replace, 0 for a new one; -1 leaves the display time to the service.
    message << QStringLiteral("Velmora") << serverIds_.value(request.id, 0u) << QString()
            << request.title << body << actionsFor(request.categoryId) << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, request, done](QDBusPendingCallWatcher*) {
                watcher->deleteLater();
                QDBusPendingReply<uint> reply = *watcher;
                if (reply.isError()) {
                    done(reply.error().name() + QStringLiteral(": ") + reply.error().message());
                    return;
                }
                const uint serverId = reply.value();
                // If request 5 was shown as 12 and the service now answers 13, the payload of 12
                // is dropped and both tables go over to 13.
                if (const uint old = serverIds_.value(request.id, 0u); old && old != serverId) {
                    payloads_.remove(old);
                }
                serverIds_.insert(request.id, serverId);
                payloads_.insert(serverId, request.payload);
                done({});
            });
}

void FreedesktopNotifications::onActionInvoked(uint serverId, const QString& actionKey) {
    const auto it = payloads_.constFind(serverId);
    if (it == payloads_.constEnd() || !onResponse_)
        return;  // not one of ours
    onResponse_(actionKey == kDefaultAction ? QString() : actionKey, *it);
}

// Whatever the reason, both links go, so the next show with the same id sends 0 and opens a new
// notification.
void FreedesktopNotifications::onNotificationClosed(uint serverId, uint) {
    payloads_.remove(serverId);
    for (auto it = serverIds_.begin(); it != serverIds_.end();) {
        it = it.value() == serverId ? serverIds_.erase(it) : std::next(it);
    }
}

namespace {

SystemNotifications*& current() {
    static SystemNotifications* notifications = nullptr;
    return notifications;
}

}  // namespace

// A replacement set before the first call keeps the real object, and its session bus connection,
// from being created.
SystemNotifications& SystemNotifications::instance() {
    if (current())
        return *current();
    static FreedesktopNotifications* system =
        new FreedesktopNotifications();  // lives for the process
    return *system;
}

void SystemNotifications::setInstance(SystemNotifications* notifications) {
    current() = notifications;
}

}  // namespace velmora
