// The rules of the pairing screens that need no window: countdowns, the code box, the checks of
// a typed address and code, the address lines and the platform texts.
#pragma once

#include "i18n/s.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// Whole seconds until `deadline`, rounded up (a request with 1 ms left shows 1); 0 when none
// is left or there is no deadline.
int incomingSecondsLeft(const QDateTime& now, const std::optional<QDateTime>& deadline);
// Whole seconds until the code expires, truncated toward zero, clamped to 0..999999.
int codeSecondsLeft(const QDateTime& now, const std::optional<QDateTime>& expiresAt);
// The code's characters separated by two spaces.
QString spacedCode(const QString& code);
// The first characters of a key fingerprint, as the dialogs show it.
QString shortFingerprint(const QString& fingerprint);

enum class AddressProblem { host, port };
// The host is checked before the port; the port must be 1..65535 in decimal.
std::optional<AddressProblem> checkManualAddress(const QString& host, const QString& port);
// A typed pairing code is complete with six characters once trimmed.
bool pairingCodeComplete(const QString& code);

// The lines under which other devices reach this one.
QStringList localAddressLines(bool lanEnabled, const QStringList& addresses, int port);

// The platform label of the pairing screens: the five known keys, "—" for any other.
QString pairingPlatformLabel(const S& s, const QString& platform);

}  // namespace velmora
