/*
 * Pure helpers behind the pairing screens: they turn times, typed text and address lists into the
 * numbers, strings and verdicts that the widgets show. They keep no state; the current time is an
 * argument, so a caller's tick decides when a countdown moves.
 */
#include "widgets/pairing/pairing_logic.h"

#include "widgets/account/account_logic.h"

#include <algorithm>

namespace velmora {

int incomingSecondsLeft(const QDateTime& now, const std::optional<QDateTime>& deadline) {
    if (!deadline)
        return 0;
    const qint64 ms = now.msecsTo(*deadline);
    // Adding 999 before the integer division rounds up: 1 ms gives 1 and 1001 ms gives 2.
    return ms > 0 ? int((ms + 999) / 1000) : 0;
}

int codeSecondsLeft(const QDateTime& now, const std::optional<QDateTime>& expiresAt) {
    if (!expiresAt)
        return 0;
    // 1999 ms gives 1. The clamp works on the 64-bit value, so a far expiry is cut before it is
    // narrowed to int.
    const qint64 secs = now.msecsTo(*expiresAt) / 1000;
    return int(std::clamp<qint64>(secs, 0, 999999));
}

QString spacedCode(const QString& code) {
    QStringList chars;
    for (const QChar c : code)
        chars.append(QString(c));
    return chars.join(QStringLiteral("  "));
}

QString shortFingerprint(const QString& fingerprint) {
    return fingerprint.left(16).toUpper();
}

std::optional<AddressProblem> checkManualAddress(const QString& host, const QString& port) {
    if (host.trimmed().isEmpty())
        return AddressProblem::host;
    bool ok = false;
    const int number = port.trimmed().toInt(&ok, 10);
    // An empty or non-numeric port leaves ok false, while 0 and 65536 parse but fail the range.
    if (!ok || number < 1 || number > 65535)
        return AddressProblem::port;
    return std::nullopt;
}

bool pairingCodeComplete(const QString& code) {
    return code.trimmed().size() >= 6;
}

QStringList localAddressLines(bool lanEnabled, const QStringList& addresses, int port) {
    const QString suffix = QLatin1Char(':') + QString::number(port);
    if (!lanEnabled || addresses.isEmpty())
        return {QStringLiteral("127.0.0.1") + suffix};
    QStringList out;
    for (const QString& a : addresses)
        out.append(a + suffix);
    return out;
}

QString pairingPlatformLabel(const S& s, const QString& platform) {
    if (platform == u"web")
        return QStringLiteral("—");
    return devicePlatformLabel(s, platform);
}

}  // namespace velmora
