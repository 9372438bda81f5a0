// The machine's local network addresses, ordered for pairing on a local network: private home
// networks first, virtual adapters last.
#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

namespace velmora {

struct LocalInterface {
    QString name;     // the system's interface name
    QString address;  // numeric address text

    bool operator==(const LocalInterface&) const = default;
    // "192.168.1.20 · en0".
    QString toString() const;
};

inline size_t qHash(const LocalInterface& value, size_t seed = 0) {
    return qHashMulti(seed, value.name, value.address);
}

class LocalInterfaces {
public:
    // Every non-loopback, non-link-local address (IPv4 and IPv6) of every interface, ranked.
    // Never fails: an error gives an empty list.
    static QList<LocalInterface> list();
    // Stable: equal ranks keep the input order.
    static QList<LocalInterface> sortForLan(const QList<LocalInterface>& interfaces);
    static int rank(const LocalInterface& value);
    static int subnetRank(const QString& address);
    static bool isLikelyVirtual(const QString& interfaceName);
};

}  // namespace velmora
