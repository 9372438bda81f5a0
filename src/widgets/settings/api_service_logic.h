// The local API settings' rules that need no widget: the port, the hosts the addresses are shown
// for, and what a committed token text does.
#pragma once

#include "i18n/s.h"
#include "services/local_interfaces.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

inline const QString kLoopbackHost = QStringLiteral("127.0.0.1");

// The trimmed text as a port of 1024..65535; none otherwise.
std::optional<int> parseLocalServerPort(const QString& text);
// The IPv4 addresses of the list, in its order.
QList<LocalInterface> ipv4Interfaces(const QList<LocalInterface>& interfaces);

// In LAN mode "127.0.0.1" and every interface's address; otherwise "127.0.0.1" alone.
QStringList apiHostList(bool lanMode, const QList<LocalInterface>& interfaces);
// The picked host while it is listed, else the first interface in LAN mode, else loopback.
QString apiDisplayHost(bool lanMode, const std::optional<QString>& selected,
                       const QList<LocalInterface>& interfaces);
// The typed port while the field holds text, else the saved one.
QString apiDisplayPort(const QString& fieldText, qint64 savedPort);
// "http://host:port/suffix".
QString apiAddress(const QString& host, const QString& port, const QString& suffix);
// "127.0.0.1 · this computer", "192.168.1.2 · en0", or the host itself.
QString apiHostLabel(const S& s, const QString& host, const QList<LocalInterface>& interfaces);
// A picked interface address that the new list no longer has (loopback never vanishes).
bool apiSelectionVanished(const std::optional<QString>& selected,
                          const QList<LocalInterface>& interfaces);

// What a committed token text does: nothing, store it, refuse it as too short, or clear the
// token (an emptied field).
enum class TokenCommit { keep, store, tooShort, clear };
TokenCommit tokenCommitFor(const QString& trimmed, const QString& saved);

}  // namespace velmora
