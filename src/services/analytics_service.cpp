/*
 * Sends usage events over HTTP and remembers in KvStore what the server has accepted. init() waits
 * for loaded settings, then reportStartup() sends "app_installed" unless an earlier one was
 * accepted, and its callback goes on to reportActive(), so the two events never overlap. track()
 * builds the body with eventBody() and tells its callback whether the server accepted. The stored
 * marks change only on acceptance, which leaves a failed event to a later start. requestContext_
 * owns the network clients, so stop() takes them down by destroying it.
 */
#include "services/analytics_service.h"

#include "base/app_version.h"
#include "base/clock.h"
#include "base/http_call.h"
#include "base/kv_store.h"
#include "base/log.h"
#include "base/maker_endpoints.h"
#include "base/platform_info.h"
#include "i18n/locale_provider.h"
#include "models/settings_provider.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

const QString kTag = QStringLiteral("Analytics");

std::unique_ptr<AnalyticsService>& storage() {
    static std::unique_ptr<AnalyticsService> service;
    return service;
}

// Fills only the functions the caller left empty. The defaults look their value up at each call,
// so a change of endpoint or locale reaches the next event.
AnalyticsDeps withDefaults(AnalyticsDeps deps) {
    if (!deps.endpoint)
        deps.endpoint = [] { return MakerEndpoints::current().analyticsEndpoint; };
    if (!deps.key)
        deps.key = [] { return MakerEndpoints::current().analyticsKey; };
    if (!deps.appLanguage)
        deps.appLanguage = [] { return currentLocale(); };
    return deps;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

AnalyticsService& AnalyticsService::instance() {
    auto& s = storage();
    if (!s)
        s = std::make_unique<AnalyticsService>();
    return *s;
}

// Destroys the instance, which runs stop(). References taken from instance() before this are
// dangling afterwards; the next call builds a new object.
void AnalyticsService::resetForTests() {
    storage().reset();
}

AnalyticsService::AnalyticsService(AnalyticsDeps deps, QObject* parent)
    : QObject(parent), deps_(withDefaults(std::move(deps))) {
    // An event in flight at exit is lost; network objects must go before the application does.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { stop(); });
}

AnalyticsService::~AnalyticsService() {
    stop();
}

void AnalyticsService::init(SettingsProvider& settings) {
    // started_ stays true for the object's lifetime, even after stop(), so a second call can't
    // send the events again.
    if (started_)
        return;
    started_ = true;
    settings_ = &settings;
    requestContext_ = std::make_unique<QObject>();
    if (settings.isLoaded()) {
        reportStartup();
        return;
    }
    // No time-out: while the configuration never loads, nothing is sent.
    waitConnection_ = connect(&settings, &SettingsProvider::changed, this, [this] {
        if (!settings_ || !settings_->isLoaded())
            return;
        // Without this, each later settings change would run reportStartup() again.
        disconnect(waitConnection_);
        reportStartup();
    });
}

// Can run more than once, since aboutToQuit and the destructor both call it: disconnecting an
// empty connection and resetting a null pointer do nothing. reportFinished() is not emitted here,
// so a report cut short ends without that signal.
void AnalyticsService::stop() {
    disconnect(waitConnection_);
    requestContext_.reset();
    reportRunning_ = false;
}

void AnalyticsService::markExtensionConnected() {
    if (KvStore::instance().getBool(kExtConnectedKey).value_or(false))
        return;
    KvStore::instance().setBool(kExtConnectedKey, true);
}

void AnalyticsService::reportStartup() {
    if (!settings_)
        return;
    if (makerUrl(deps_.endpoint(), kTrackPath).isEmpty())
        return;  // no analytics endpoint configured
    // Set only past the endpoint check, so without an endpoint the report neither counts as
    // running nor emits reportFinished().
    reportRunning_ = true;
    // The user's switch governs every event: with it off nothing leaves the machine.
    if (!settings_->analyticsEnabled()) {
        logInfo(kTag, QStringLiteral("analytics disabled by user, skip app_active"));
        finish();
        return;
    }
    if (KvStore::instance().getBool(kInstallReportedKey).value_or(false)) {
        reportActive();
        return;
    }
    track(QStringLiteral("app_installed"), [this](bool accepted) {
        if (accepted)
            KvStore::instance().setBool(kInstallReportedKey, true);
        // The active event follows whether or not the install event was accepted.
        reportActive();
    });
}

void AnalyticsService::reportActive() {
    if (!settings_)
        return finish();
    const QString today = localDay();
    if (KvStore::instance().getString(kLastActiveDayKey).value_or(QString()) == today)
        return finish();
    track(QStringLiteral("app_active"), [this, today](bool accepted) {
        // today was taken before the request: a start at 23:59:58 that is accepted at 00:00:02
        // stores the old day, so a start on the new day still reports.
        if (accepted)
            KvStore::instance().setString(kLastActiveDayKey, today);
        finish();
    });
}

void AnalyticsService::finish() {
    reportRunning_ = false;
    emit reportFinished();
}

QByteArray AnalyticsService::eventBody(const QString& eventName, const SettingsProvider& settings) {
    nlohmann::ordered_json systemProps = {
        {"osName", utf8(platformOsName())},
        {"osVersion", utf8(platformOsVersion())},
        {"appVersion", utf8(appVersion())},
        {"locale", utf8(platformLocaleName())},
        {"isDebug", false},
    };
    nlohmann::ordered_json props = {
        {"edition", "desktop"},
        {"autoStartup", settings.autoStartup()},
        {"updateChannel", utf8(settings.updateChannel())},
        {"appLanguage", utf8(deps_.appLanguage())},
        {"extensionConnected", KvStore::instance().getBool(kExtConnectedKey).value_or(false)},
    };
    nlohmann::ordered_json event = {
        {"sessionId", utf8(deviceId())},
        {"eventName", utf8(eventName)},
        {"systemProps", std::move(systemProps)},
        {"props", std::move(props)},
    };
    // The outer braces make an object with the one key "events"; with a single pair of braces the
    // library would build a two-element array of the text and the list.
    nlohmann::ordered_json body = {{"events", nlohmann::ordered_json::array({std::move(event)})}};
    return QByteArray::fromStdString(body.dump());
}

void AnalyticsService::track(const QString& eventName, std::function<void(bool)> done) {
    const QUrl url = makerUrl(deps_.endpoint(), kTrackPath);
    // Calls done before track() itself returns. After stop() requestContext_ is null, so nothing
    // more can be sent.
    if (url.isEmpty() || !settings_ || !requestContext_)
        return done(false);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QString key = deps_.key();
    if (!key.isEmpty())
        request.setRawHeader("App-Key", key.toUtf8());
    const QByteArray body = eventBody(eventName, *settings_);
    // A new client for every event, closed when it ends.
    auto* manager = new QNetworkAccessManager(requestContext_.get());
    httpExchange(*manager, request, "POST", body, {kSendTimeoutMs, kHeadTimeoutMs},
                 requestContext_.get(),
                 [manager, eventName, done = std::move(done)](const HttpResponse& response) {
                     // deleteLater() keeps the client alive until control is back in the event
                     // loop, so it is not destroyed under this running callback.
                     manager->deleteLater();
                     if (response.timedOut) {
                         logInfo(kTag, eventName + QStringLiteral(" failed: timeout"));
                         return done(false);
                     }
                     if (!response.error.isEmpty()) {
                         logInfo(kTag, eventName + QStringLiteral(" failed: ") + response.error);
                         return done(false);
                     }
                     // The whole 2xx range counts as accepted: 204 passes, 404 ends below as
                     // rejected.
                     if (response.status >= 200 && response.status <= 299) {
                         logInfo(kTag, eventName + QStringLiteral(" sent"));
                         return done(true);
                     }
                     logInfo(kTag, eventName + QStringLiteral(" rejected: HTTP ") +
                                       QString::number(response.status));
                     done(false);
                 });
}

QString AnalyticsService::deviceId() {
    const QString stored = KvStore::instance().getString(kDeviceIdKey).value_or(QString());
    if (!stored.isEmpty())
        return stored;
    const QString id = uuidV4();
    KvStore::instance().setString(kDeviceIdKey, id);
    return id;
}

QString AnalyticsService::uuidV4() {
    quint8 bytes[16];
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes), 4);
    // Puts version 4 in the high half of byte 6 and binary 10 in the top two bits of byte 8: 0xA7
    // becomes 0x47 in the first, 0xFF becomes 0xBF in the second.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    const QString hex =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), 16).toHex());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) +
           u'-' + hex.mid(20, 12);
}

QString AnalyticsService::localDay() {
    return Clock::instance().now().toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

}  // namespace velmora
