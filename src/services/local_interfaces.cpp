/*
 * Collects the machine's addresses from Qt and sorts them by a numeric rank, lowest first. The
 * rank adds a penalty for adapters whose name looks virtual to a value taken from the address
 * range.
 */
#include "services/local_interfaces.h"

#include <QNetworkInterface>

#include <algorithm>

namespace velmora {

QString LocalInterface::toString() const {
    return address + QStringLiteral(" · ") + name;
}

QList<LocalInterface> LocalInterfaces::list() {
    QList<LocalInterface> out;
    try {
        for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
            for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
                const QHostAddress ip = entry.ip();
                if (ip.isNull() || ip.isLoopback() || ip.isLinkLocal())
                    continue;
                out.append({iface.name(), ip.toString()});
            }
        }
    } catch (...) {
        // An exception also discards the addresses gathered so far, so callers get either the full
        // list or none.
        return {};
    }
    return sortForLan(out);
}

QList<LocalInterface> LocalInterfaces::sortForLan(const QList<LocalInterface>& interfaces) {
    QList<LocalInterface> sorted = interfaces;
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const LocalInterface& a, const LocalInterface& b) { return rank(a) < rank(b); });
    return sorted;
}

int LocalInterfaces::rank(const LocalInterface& value) {
    // The penalty of 10 exceeds the highest subnet rank, 3, so a virtual adapter sorts after every
    // other one: 192.168.x.x on "docker0" gets 10, a public address on "eth0" gets 3.
    return subnetRank(value.address) + (isLikelyVirtual(value.name) ? 10 : 0);
}

int LocalInterfaces::subnetRank(const QString& address) {
    if (address.startsWith(QLatin1String("192.168.")))
        return 0;
    if (address.startsWith(QLatin1String("10.")))
        return 1;
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() == 4 && parts[0] == QLatin1String("172")) {
        bool ok = false;
        const int second = parts[1].toInt(&ok);
        if (ok && second >= 16 && second <= 31)
            return 2;
    }
    return 3;
}

// Compares in lower case. The words match anywhere in the name; the short prefixes match only at
// its start, where they are less likely to hit an unrelated name.
bool LocalInterfaces::isLikelyVirtual(const QString& interfaceName) {
    static const char* const kWords[] = {"vethernet", "virbr",      "docker",   "vmware",
                                         "vmnet",     "virtualbox", "hyper-v",  "tailscale",
                                         "zerotier",  "wireguard",  "openvpn",  "bridge1",
                                         "awdl",      "llw",        "loopback", "pseudo-interface"};
    static const char* const kPrefixes[] = {"br-", "br0", "veth", "utun", "tun", "tap", "wg", "zt"};
    const QString name = interfaceName.toLower();
    for (const char* word : kWords) {
        if (name.contains(QLatin1String(word)))
            return true;
    }
    for (const char* prefix : kPrefixes) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

}  // namespace velmora
