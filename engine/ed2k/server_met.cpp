/*
 * Converts server lists between the binary server.met layout, host:port text and Ed2kServer
 * values. Reading walks the bytes once with a bounds-checked cursor; readTag consumes one whole
 * tag per call, used or not, so the next record starts where it should. The binary and text
 * readers both bring hosts to one plain form before testing for repeats, and keep the first of
 * equal servers. Input that cannot be read comes back as an empty optional, or is left out of a
 * list of entries.
 */
#include "ed2k/server_met.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QtEndian>

namespace velmora::engine {

namespace {

constexpr quint8 kHeader = 0x0E;
constexpr quint8 kHeaderAlt = 0xE0;
constexpr quint8 kTagServerName = 0x01;
constexpr quint8 kTagDynamicIp = 0x85;
// More servers than any list has; a count beyond this is a damaged file.
constexpr quint32 kMaxServers = 100000;
constexpr quint32 kMaxTags = 1000;

enum TagType : quint8 {
    kHash = 0x01,
    kString = 0x02,
    kUInt32 = 0x03,
    kFloat = 0x04,
    kBool = 0x05,
    kBoolArray = 0x06,
    kBlob = 0x07,
    kUInt16 = 0x08,
    kUInt8 = 0x09,
    kBsob = 0x0A,
    kUInt64 = 0x0B,
    kStr1 = 0x11,
    kStr16 = 0x20,
};

// A forward cursor over bytes it does not own, so the caller's buffer must outlive it and every
// view it returns. A read that does not fit returns nothing and leaves the position where it was.
struct Reader {
    QByteArrayView in;
    qsizetype at = 0;

    // Comparing with what is left, rather than adding n to the position, cannot overflow for a
    // huge n.
    bool has(qsizetype n) const { return n >= 0 && in.size() - at >= n; }
    template <class T>
    std::optional<T> le() {
        if (!has(sizeof(T)))
            return std::nullopt;
        const T v = qFromLittleEndian<T>(in.data() + at);
        at += sizeof(T);
        return v;
    }
    std::optional<QByteArrayView> bytes(qsizetype n) {
        if (!has(n))
            return std::nullopt;
        const QByteArrayView v = in.sliced(at, n);
        at += n;
        return v;
    }
};

struct ServerTag {
    quint8 id = 0;  // the one-byte name; 0 for a named tag this reader does not use
    QString text;
};

// One tag; nothing when the file ends inside it or its type is unknown.
std::optional<ServerTag> readTag(Reader& r) {
    auto type = r.le<quint8>();
    if (!type)
        return std::nullopt;
    ServerTag tag;
    quint8 t = *type;
    // The high bit marks the short form, where a single id byte follows: 0x82 0x01 is a string
    // (type 2) with id 1. Without the bit, a 16-bit length and the name itself come first.
    if (t & 0x80) {
        t &= 0x7f;
        auto id = r.le<quint8>();
        if (!id)
            return std::nullopt;
        tag.id = *id;
    } else {
        auto length = r.le<quint16>();
        if (!length)
            return std::nullopt;
        auto name = r.bytes(*length);
        if (!name)
            return std::nullopt;
        if (name->size() == 1)
            tag.id = static_cast<quint8>((*name)[0]);
    }
    // The value is consumed even for tags nobody uses, as the next tag begins right after it. An
    // unknown type gives no length to skip, so it leaves this empty and ends the read.
    std::optional<QByteArrayView> value;
    switch (t) {
        case kHash:
            value = r.bytes(16);
            break;
        case kString: {
            auto length = r.le<quint16>();
            value = length ? r.bytes(*length) : std::nullopt;
            if (value)
                tag.text = QString::fromUtf8(*value);
            break;
        }
        case kUInt32:
        case kFloat:
            value = r.bytes(4);
            break;
        case kBool:
        case kUInt8:
            value = r.bytes(1);
            break;
        case kBoolArray: {
            auto bits = r.le<quint16>();
            // Bits round up to whole bytes: 9 bits take (9 + 7) / 8 = 2.
            value = bits ? r.bytes((*bits + 7) / 8) : std::nullopt;
            break;
        }
        case kBlob: {
            auto length = r.le<quint32>();
            // Checked while still unsigned, so a huge length cannot turn negative where qsizetype
            // has 32 bits.
            value = length && *length <= static_cast<quint32>(r.in.size())
                        ? r.bytes(static_cast<qsizetype>(*length))
                        : std::nullopt;
            break;
        }
        case kUInt16:
            value = r.bytes(2);
            break;
        case kBsob: {
            auto length = r.le<quint8>();
            value = length ? r.bytes(*length) : std::nullopt;
            break;
        }
        case kUInt64:
            value = r.bytes(8);
            break;
        default:
            if (t >= kStr1 && t <= kStr16) {
                // The type itself carries the length: 0x11 holds 1 byte, 0x20 holds 16.
                value = r.bytes(t - kStr1 + 1);
                if (value)
                    tag.text = QString::fromUtf8(*value);
            }
            break;
    }
    if (!value)
        return std::nullopt;
    return tag;
}

void putTagString(QByteArray& out, quint8 id, const QString& text) {
    // The length field has 16 bits, so longer text is cut to the 65535 bytes it can count.
    const QByteArray bytes = text.toUtf8().left(0xffff);
    out.append(static_cast<char>(kString));
    out.append('\x01').append('\0');  // name length 1 (little-endian)
    out.append(static_cast<char>(id));
    const auto length = static_cast<quint16>(bytes.size());
    out.append(static_cast<char>(length & 0xff)).append(static_cast<char>(length >> 8));
    out.append(bytes);
}

template <class T>
void putLE(QByteArray& out, T value) {
    char buf[sizeof(T)];
    qToLittleEndian<T>(value, buf);
    out.append(buf, sizeof(T));
}

bool isHostName(const QString& host) {
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,62})(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}))*$"));
    return host.size() <= 253 && name.match(host).hasMatch();
}

// A host written the way an IPv4 address may be ("01.2.3.4", "1.2.3") is that address, in its
// plain form: it is what the server list file ends up holding, and what repeats are found by.
QString plainHost(const QString& host) {
    QHostAddress address;
    if (address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol)
        return address.toString();
    return host;
}

}  // namespace

std::optional<QList<Ed2kServer>> readServerMet(QByteArrayView bytes, ServerMetFault* fault) {
    auto fail = [&](ServerMetFault why) -> std::optional<QList<Ed2kServer>> {
        if (fault)
            *fault = why;
        return std::nullopt;
    };
    Reader r{bytes};
    const auto header = r.le<quint8>();
    if (!header || (*header != kHeader && *header != kHeaderAlt))
        return fail(ServerMetFault::NotServerMet);
    const auto count = r.le<quint32>();
    if (!count || *count > kMaxServers)
        return fail(ServerMetFault::Damaged);
    QList<Ed2kServer> servers;
    for (quint32 i = 0; i < *count; ++i) {
        const auto ip = r.bytes(4);
        const auto port = r.le<quint16>();
        const auto tagCount = r.le<quint32>();
        if (!ip || !port || !tagCount || *tagCount > kMaxTags)
            return fail(ServerMetFault::Damaged);
        Ed2kServer server;
        server.port = *port;
        for (quint32 t = 0; t < *tagCount; ++t) {
            const auto tag = readTag(r);
            if (!tag)
                return fail(ServerMetFault::Damaged);
            if (tag->id == kTagServerName)
                server.name = tag->text;
            else if (tag->id == kTagDynamicIp)
                server.host = tag->text.trimmed();
        }
        // The bytes are in written order, so 1, 2, 3, 4 becomes 1.2.3.4. A non-zero address wins
        // over a host tag; all zeros mean the host has to come from the tag.
        const auto* a = reinterpret_cast<const quint8*>(ip->data());
        if (a[0] | a[1] | a[2] | a[3]) {
            server.host = QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
        } else if (isHostName(server.host)) {
            server.host = plainHost(server.host);
        } else {
            // The server's tags are already consumed here, so the cursor stands at the next
            // server.
            continue;
        }
        // Equality ignores the name and the case of the host, so the first entry's name stays.
        if (server.port != 0 && !servers.contains(server))
            servers.append(server);
    }
    return servers;
}

QByteArray writeServerMet(const QList<Ed2kServer>& servers) {
    QByteArray out;
    out.append(static_cast<char>(kHeader));
    putLE<quint32>(out, static_cast<quint32>(servers.size()));
    for (const Ed2kServer& s : servers) {
        QHostAddress address;
        const bool isIp =
            address.setAddress(s.host) && address.protocol() == QAbstractSocket::IPv4Protocol;
        const quint32 ip = isIp ? address.toIPv4Address() : 0;
        // The address goes in network order.
        out.append(static_cast<char>(ip >> 24)).append(static_cast<char>((ip >> 16) & 0xff));
        out.append(static_cast<char>((ip >> 8) & 0xff)).append(static_cast<char>(ip & 0xff));
        putLE<quint16>(out, s.port);
        // Must match the tags appended below: the name in both cases, the host just when it is not
        // an address.
        putLE<quint32>(out, isIp ? 1 : 2);
        putTagString(out, kTagServerName, s.name.isEmpty() ? s.entry() : s.name);
        if (!isIp)
            putTagString(out, kTagDynamicIp, s.host);
    }
    return out;
}

std::optional<Ed2kServer> parseServerEntry(const QString& entry) {
    const QString text = entry.trimmed();
    // The last colon splits the entry, and the part before it must not be empty. An IPv6 entry
    // such as ::1:80 gets past this and is refused by the host check.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    // Tested as an int before narrowing: 70000 would otherwise wrap to 4464.
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    Ed2kServer server;
    server.host = plainHost(text.left(colon).trimmed());
    server.port = static_cast<quint16>(port);
    QHostAddress address;
    const bool isIpv4 =
        address.setAddress(server.host) && address.protocol() == QAbstractSocket::IPv4Protocol;
    if (!isIpv4 && !isHostName(server.host))
        return std::nullopt;
    return server;
}

QList<Ed2kServer> parseServerEntries(const QString& text) {
    QList<Ed2kServer> servers;
    static const QRegularExpression separators(QStringLiteral("[,\\n]"));
    // Malformed pieces are dropped without a report. A carriage return before the line break goes
    // with the trimming in parseServerEntry.
    for (const QString& piece : text.split(separators, Qt::SkipEmptyParts)) {
        if (auto server = parseServerEntry(piece); server && !servers.contains(*server))
            servers.append(*server);
    }
    return servers;
}

}  // namespace velmora::engine
