// eD2k server lists: the "server.met" files that subscriptions serve and the daemon reads, and the
// "host:port" entries of the settings.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::engine {

struct Ed2kServer {
    QString host;  // dotted IPv4, or a host name the daemon resolves
    quint16 port = 0;
    QString name;

    QString entry() const { return host + u':' + QString::number(port); }
    bool operator==(const Ed2kServer& other) const {
        return host.compare(other.host, Qt::CaseInsensitive) == 0 && port == other.port;
    }
};

// Why bytes are not a server list.
enum class ServerMetFault { NotServerMet, Damaged };

// The servers of a server.met file; nothing, with the reason in `fault`, when it is not one.
// Entries without an address or a port are left out.
std::optional<QList<Ed2kServer>> readServerMet(QByteArrayView bytes,
                                               ServerMetFault* fault = nullptr);

// A server.met holding `servers` (host names as dynamic addresses).
QByteArray writeServerMet(const QList<Ed2kServer>& servers);

// One "host:port" entry; nothing for a malformed one.
std::optional<Ed2kServer> parseServerEntry(const QString& entry);
// Every well-formed entry of a list separated by commas or line breaks, without repeats.
QList<Ed2kServer> parseServerEntries(const QString& text);

}  // namespace velmora::engine
