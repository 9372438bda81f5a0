/*
 * Turns the port field, the interface list, the picked host and the token field into what the
 * local API settings show and save. ApiServiceContent filters the interfaces to IPv4 first and
 * passes that same list to the host functions, so the host shown is one of the hosts listed.
 * Nothing here keeps state or writes a setting: a committed token is only classified, and the
 * caller acts on the result.
 */
#include "widgets/settings/api_service_logic.h"

#include "models/settings_provider.h"

#include <QHostAddress>

namespace velmora {

std::optional<int> parseLocalServerPort(const QString& text) {
    bool ok = false;
    // Empty, non-numeric and overflowing text leaves ok false; "80" parses but is refused for
    // lying under 1024.
    const int port = text.trimmed().toInt(&ok);
    if (!ok || port < 1024 || port > 65535)
        return std::nullopt;
    return port;
}

QList<LocalInterface> ipv4Interfaces(const QList<LocalInterface>& interfaces) {
    QList<LocalInterface> out;
    for (const LocalInterface& i : interfaces) {
        if (QHostAddress(i.address).protocol() == QAbstractSocket::IPv4Protocol)
            out << i;
    }
    return out;
}

QStringList apiHostList(bool lanMode, const QList<LocalInterface>& interfaces) {
    QStringList hosts = {kLoopbackHost};
    if (lanMode) {
        for (const LocalInterface& i : interfaces)
            hosts << i.address;
    }
    return hosts;
}

QString apiDisplayHost(bool lanMode, const std::optional<QString>& selected,
                       const QList<LocalInterface>& interfaces) {
    if (!lanMode)
        return kLoopbackHost;
    if (selected && apiHostList(true, interfaces).contains(*selected))
        return *selected;
    return interfaces.isEmpty() ? kLoopbackHost : interfaces.first().address;
}

QString apiDisplayPort(const QString& fieldText, qint64 savedPort) {
    const QString typed = fieldText.trimmed();
    return typed.isEmpty() ? QString::number(savedPort) : typed;
}

QString apiAddress(const QString& host, const QString& port, const QString& suffix) {
    return QStringLiteral("http://") + host + QLatin1Char(':') + port + suffix;
}

QString apiHostLabel(const S& s, const QString& host, const QList<LocalInterface>& interfaces) {
    if (host == kLoopbackHost)
        return host + QStringLiteral(" · ") + s.apiServiceHostLoopback();
    for (const LocalInterface& i : interfaces) {
        if (i.address == host)
            return host + QStringLiteral(" · ") + i.name;
    }
    return host;
}

bool apiSelectionVanished(const std::optional<QString>& selected,
                          const QList<LocalInterface>& interfaces) {
    if (!selected || *selected == kLoopbackHost)
        return false;
    for (const LocalInterface& i : interfaces) {
        if (i.address == *selected)
            return false;
    }
    return true;
}

// Equality is tested first, so an empty field with no saved token gives keep rather than clear,
// and an unchanged saved token passes whatever its length.
TokenCommit tokenCommitFor(const QString& trimmed, const QString& saved) {
    if (trimmed == saved)
        return TokenCommit::keep;
    if (trimmed.isEmpty())
        return TokenCommit::clear;
    if (trimmed.size() < SettingsProvider::kMinLocalServerTokenLength)
        return TokenCommit::tooShort;
    return TokenCommit::store;
}

}  // namespace velmora
