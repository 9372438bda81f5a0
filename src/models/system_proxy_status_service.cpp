#include "models/system_proxy_status_service.h"

#include "base/log.h"
#include "bindings/bridge.h"
#include "bindings/message_codes.h"
#include "models/settings_provider.h"

#include <QUrl>

#include <algorithm>

namespace velmora {

namespace {

std::unique_ptr<SystemProxyStatusService>& storage() {
    static std::unique_ptr<SystemProxyStatusService> service;
    return service;
}

// As a URI component: every UTF-8 byte as %XX except letters, digits and - _ . ! ~ * ' ( ).
QString encodeComponent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

}  // namespace

SystemProxyStatusService& SystemProxyStatusService::instance() {
    auto& s = storage();
    if (!s)
        s.reset(new SystemProxyStatusService());
    return *s;
}

void SystemProxyStatusService::resetForTests() {
    storage().reset();
}

SystemProxyStatusService::SystemProxyStatusService() {
    sub_ = bindings::signalStream<bindings::SystemProxyInfo>().listen(
        [this](const bindings::SignalPack<bindings::SystemProxyInfo>& pack) {
            onResult(pack.message);
        });
}

void SystemProxyStatusService::refresh() {
    if (detecting_)
        return;
    detecting_ = true;
    emit changed();
    try {
        bindings::sendToEngine(bindings::DetectSystemProxy{});
    } catch (const std::exception& e) {
        logError(QStringLiteral("SystemProxy"), QStringLiteral("DetectSystemProxy failed"),
                 QString::fromUtf8(e.what()));
        detecting_ = false;
        emit changed();
    }
}

void SystemProxyStatusService::onResult(const bindings::SystemProxyInfo& info) {
    detecting_ = false;
    enabled_ = info.enabled;
    summary_ = bindings::systemProxySummary(info);
    emit changed();
}

std::optional<QString> manualProxyUrlFromSettings(const ManualProxySettings& settings) {
    QString host = settings.proxyHost.trimmed();
    bool ok = false;
    const QString portText = settings.proxyPort.trimmed();
    // Decimal digits only: no sign, no hexadecimal.
    const bool digits =
        !portText.isEmpty() && std::all_of(portText.begin(), portText.end(),
                                           [](QChar c) { return c >= u'0' && c <= u'9'; });
    const int port = digits ? portText.toInt(&ok) : 0;
    if (host.isEmpty() || !ok || port < 1 || port > 65535)
        return std::nullopt;
    // An IPv6 literal needs its brackets to be a host in a URL.
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    const QString type = settings.proxyType.trimmed();
    QString user;
    if (!settings.proxyUsername.isEmpty()) {
        user = encodeComponent(settings.proxyUsername);
        if (!settings.proxyPassword.isEmpty()) {
            user += QLatin1Char(':') + encodeComponent(settings.proxyPassword);
        }
        user += QLatin1Char('@');
    }
    return (type.isEmpty() ? QStringLiteral("http") : type) + QStringLiteral("://") + user + host +
           QLatin1Char(':') + QString::number(port);
}

std::optional<QString> manualProxyUrlFromSettings(const SettingsProvider& settings) {
    return manualProxyUrlFromSettings(
        ManualProxySettings{settings.proxyType(), settings.proxyHost(), settings.proxyPort(),
                            settings.proxyUsername(), settings.proxyPassword()});
}

}  // namespace velmora
