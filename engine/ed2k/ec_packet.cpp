/*
 * Turns packets into the bytes exchanged with the daemon and back. encode writes the tag tree
 * depth first into a body and then sets flags and the body's size before it. Reading takes two
 * calls: decodeHeader tells how many body bytes follow, then decodeBody parses exactly those. Its
 * Reader moves one cursor through the nested tags, and an error at any level ends the parse, so
 * the caller gets a complete packet or nothing.
 */
#include "ed2k/ec_packet.h"

#include <QCryptographicHash>

namespace velmora::engine::ec {

namespace {

// Top-level tags have depth 0, so depth 8, the ninth level, is the last one read. The bound keeps
// the recursion of readTag from being driven by the input alone.
constexpr int kMaxDepth = 8;

// Writes the lowest `bytes` bytes, highest first: 0x1234 in two bytes becomes 12 34. Higher bits
// are dropped.
void putBE(QByteArray& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The caller has checked that `bytes` bytes are there. The cast to uint8_t keeps a char such as
// 0xff from being sign-extended over the bytes read before it.
uint64_t getBE(const char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

// The whole encoded size of a tag as its parent counts it.
qsizetype encodedSize(const Tag& t);

// The value of a tag's length field: its data and its children's whole encodings, without its own
// header or child count. A tag without data whose one child is a UInt8 has length 8, the child's 7
// + 1.
qsizetype contentSize(const Tag& t) {
    qsizetype size = t.data.size();
    for (const Tag& c : t.children)
        size += encodedSize(c);
    return size;
}

// Seven bytes are the name (2), type (1) and length (4); a tag with children has two more for
// their count. The parent in the example above takes 7 + 2 + 8 = 17.
qsizetype encodedSize(const Tag& t) {
    return 7 + (t.children.empty() ? 0 : 2) + contentSize(t);
}

void encodeTag(QByteArray& out, const Tag& t) {
    // Name 0x0301 goes out as 0x0602 without children and as 0x0603 with them.
    putBE(out, (static_cast<uint32_t>(t.name) << 1) | (t.children.empty() ? 0u : 1u), 2);
    out.append(static_cast<char>(t.type));
    putBE(out, static_cast<uint64_t>(contentSize(t)), 4);
    if (!t.children.empty()) {
        putBE(out, t.children.size(), 2);
        for (const Tag& c : t.children)
            encodeTag(out, c);
    }
    // The tag's own data comes after the children; readTag relies on this and takes what is left
    // up to the tag's end as data.
    out.append(t.data);
}

struct Reader {
    QByteArrayView in;
    qsizetype at = 0;
    QString error;

    // `at` never passes the end of `in`, so the subtraction cannot go negative, and no sum of
    // position and size can overflow.
    bool need(qsizetype n) {
        if (in.size() - at >= n)
            return true;
        error = QStringLiteral("the daemon's answer ended early");
        return false;
    }

    // Expects `at` on a tag's first byte and leaves it just past that tag. On failure `error` is
    // set and the position means nothing more.
    std::optional<Tag> readTag(int depth) {
        if (depth > kMaxDepth) {
            error = QStringLiteral("the daemon's answer is nested too deeply");
            return std::nullopt;
        }
        if (!need(7))
            return std::nullopt;
        const auto raw = static_cast<uint16_t>(getBE(in.data() + at, 2));
        Tag t;
        t.name = raw >> 1;
        t.type = static_cast<TagType>(static_cast<uint8_t>(in[at + 2]));
        const uint64_t length = getBE(in.data() + at + 3, 4);
        at += 7;
        int count = 0;
        if (raw & 1) {
            // The count of children comes first and is not part of the length.
            if (!need(2))
                return std::nullopt;
            count = static_cast<int>(getBE(in.data() + at, 2));
            at += 2;
        }
        // Compared before the cast and the addition, so `end` lies within the input and the slice
        // taken below stays in range.
        if (length > static_cast<uint64_t>(in.size() - at)) {
            error = QStringLiteral("a tag of the daemon's answer is longer than the answer");
            return std::nullopt;
        }
        const qsizetype end = at + static_cast<qsizetype>(length);
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                auto child = readTag(depth + 1);
                if (!child)
                    return std::nullopt;
                t.children.push_back(std::move(*child));
            }
            // A child is checked against the whole input, not against its parent's end, so an
            // overrun shows only here. Without this check the slice below would get a negative
            // length.
            if (at > end) {
                error = QStringLiteral("a tag's children run past its end");
                return std::nullopt;
            }
        }
        t.data = in.sliced(at, end - at).toByteArray();
        at = end;
        return t;
    }
};

}  // namespace

// 300 does not fit one byte, so it becomes a UInt16 with the bytes 01 2C; zero is a UInt8 with one
// zero byte.
Tag Tag::number(uint16_t name, uint64_t value) {
    Tag t;
    t.name = name;
    int bytes = 8;
    if (value <= 0xff) {
        t.type = TagType::UInt8;
        bytes = 1;
    } else if (value <= 0xffff) {
        t.type = TagType::UInt16;
        bytes = 2;
    } else if (value <= 0xffffffffu) {
        t.type = TagType::UInt32;
        bytes = 4;
    } else {
        t.type = TagType::UInt64;
    }
    putBE(t.data, value, bytes);
    return t;
}

// Keeps two bytes even for a small value: 4 is sent as 00 04, where number() would choose a UInt8.
Tag Tag::number16(uint16_t name, uint16_t value) {
    Tag t;
    t.name = name;
    t.type = TagType::UInt16;
    putBE(t.data, value, 2);
    return t;
}

Tag Tag::text(uint16_t name, const QString& value) {
    Tag t;
    t.name = name;
    t.type = TagType::String;
    t.data = value.toUtf8();
    // The closing zero byte is part of the data and counts in the length, so an empty text still
    // takes one byte.
    t.data.append('\0');
    return t;
}

Tag Tag::hash(uint16_t name, const QByteArray& sixteenBytes) {
    Tag t;
    t.name = name;
    t.type = TagType::Hash16;
    t.data = sixteenBytes;
    return t;
}

// The width comes from the data's size, not from the type, so a UInt32 tag carrying two bytes is
// read as well. More than eight bytes would not fit the result.
std::optional<uint64_t> Tag::asNumber() const {
    switch (type) {
        case TagType::UInt8:
        case TagType::UInt16:
        case TagType::UInt32:
        case TagType::UInt64:
            if (data.isEmpty() || data.size() > 8)
                return std::nullopt;
            return getBE(data.constData(), static_cast<int>(data.size()));
        default:
            return std::nullopt;
    }
}

QString Tag::asText() const {
    if (type != TagType::String)
        return {};
    QByteArray bytes = data;
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    return QString::fromUtf8(bytes);
}

// The first match wins when a name occurs twice. The pointer refers into `children` and is valid
// only while that vector stays unchanged.
const Tag* Tag::child(uint16_t childName) const {
    for (const Tag& c : children) {
        if (c.name == childName)
            return &c;
    }
    return nullptr;
}

uint64_t Tag::childNumber(uint16_t childName, uint64_t fallback) const {
    const Tag* c = child(childName);
    const auto value = c ? c->asNumber() : std::nullopt;
    return value.value_or(fallback);
}

QString Tag::childText(uint16_t childName) const {
    const Tag* c = child(childName);
    return c ? c->asText() : QString();
}

const Tag* Packet::tag(uint16_t name) const {
    for (const Tag& t : tags) {
        if (t.name == name)
            return &t;
    }
    return nullptr;
}

QByteArray encode(const Packet& packet) {
    // Built first because the header holds its size. A packet without tags has a three-byte body
    // and is 11 bytes long in all.
    QByteArray body;
    body.append(static_cast<char>(packet.op));
    putBE(body, packet.tags.size(), 2);
    for (const Tag& t : packet.tags)
        encodeTag(body, t);
    QByteArray out;
    putBE(out, kFlagsPlain, 4);
    putBE(out, static_cast<uint64_t>(body.size()), 4);
    return out + body;
}

std::optional<Header> decodeHeader(QByteArrayView eightBytes, QString* error) {
    if (eightBytes.size() != 8) {
        if (error)
            *error = QStringLiteral("the daemon's answer ended early");
        return std::nullopt;
    }
    Header h;
    h.flags = static_cast<uint32_t>(getBE(eightBytes.data(), 4));
    h.length = static_cast<uint32_t>(getBE(eightBytes.data() + 4, 4));
    if (h.flags != kFlagsPlain) {
        if (error)
            *error = QStringLiteral(
                         "the daemon answered in a form this engine does not read "
                         "(flags %1)")
                         .arg(h.flags, 0, 16);
        return std::nullopt;
    }
    // Three bytes, the opcode and the tag count, are the shortest possible body.
    if (h.length < 3 || h.length > kMaxBody) {
        if (error)
            *error = QStringLiteral("the daemon's answer has an implausible length");
        return std::nullopt;
    }
    return h;
}

std::optional<Packet> decodeBody(QByteArrayView body, QString* error) {
    Reader r{body};
    auto fail = [&](const QString& text) -> std::optional<Packet> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (!r.need(3))
        return fail(r.error);
    Packet p;
    p.op = static_cast<Op>(static_cast<uint8_t>(body[0]));
    const auto count = static_cast<int>(getBE(body.data() + 1, 2));
    r.at = 3;
    for (int i = 0; i < count; ++i) {
        auto t = r.readTag(0);
        if (!t)
            return fail(r.error);
        p.tags.push_back(std::move(*t));
    }
    // The tags must use up the body exactly; leftover bytes mean that count and content disagree.
    if (r.at != body.size())
        return fail(QStringLiteral("the daemon's answer has bytes after its last tag"));
    return p;
}

QByteArray saltedPasswordHash(const QString& password, uint64_t salt) {
    const QByteArray passwordHex =
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex();
    // The salt's digits are not padded: salt 10 is hashed as the single letter A. The result below
    // is 16 raw bytes, the form Tag::hash takes.
    const QByteArray saltText = QByteArray::number(static_cast<qulonglong>(salt), 16).toUpper();
    const QByteArray saltHex = QCryptographicHash::hash(saltText, QCryptographicHash::Md5).toHex();
    return QCryptographicHash::hash(passwordHex + saltHex, QCryptographicHash::Md5);
}

}  // namespace velmora::engine::ec
