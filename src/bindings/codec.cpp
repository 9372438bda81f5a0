#include "bindings/codec.h"

#include <cstring>

namespace velmora::bindings {

namespace {

template <class T>
void appendLittleEndian(QByteArray& out, T value) {
    char buf[sizeof(T)];
    auto u = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        buf[i] = static_cast<char>(u & 0xFF);
        u = static_cast<std::make_unsigned_t<T>>(u >> 8);
    }
    out.append(buf, sizeof(T));
}

template <class T>
T readLittleEndian(const char* p) {
    std::make_unsigned_t<T> u = 0;
    for (size_t i = sizeof(T); i-- > 0;) {
        u = static_cast<std::make_unsigned_t<T>>((u << 8) | static_cast<unsigned char>(p[i]));
    }
    return static_cast<T>(u);
}

}  // namespace

TextMap::TextMap(std::initializer_list<Entry> entries) {
    for (const auto& [k, v] : entries) insert(k, v);
}

void TextMap::insert(const QString& key, const QString& value) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    entries_.append({key, value});
}

bool TextMap::remove(const QString& key) {
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == key) {
            entries_.removeAt(i);
            return true;
        }
    }
    return false;
}

bool TextMap::contains(const QString& key) const { return value(key).has_value(); }

std::optional<QString> TextMap::value(const QString& key) const {
    for (const auto& entry : entries_) {
        if (entry.first == key) return entry.second;
    }
    return std::nullopt;
}

bool operator==(const TextMap& a, const TextMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.entries_) {
        const auto other = b.value(k);
        if (!other || *other != v) return false;
    }
    return true;
}

size_t qHash(const TextMap& map, size_t seed) {
    // Order-free, like the equality.
    size_t h = seed ^ static_cast<size_t>(map.size());
    for (const auto& [k, v] : map) h += ::qHash(k) * 31 + ::qHash(v);
    return h;
}

void BinarySerializer::serializeBool(bool value) { out_.append(value ? '\1' : '\0'); }

void BinarySerializer::serializeInt32(qint64 value) {
    if (value < INT32_MIN || value > INT32_MAX) {
        throw CodecError("The integer literal " + std::to_string(value) +
                         " can't be represented in 32 bits.");
    }
    appendLittleEndian<qint32>(out_, static_cast<qint32>(value));
}

void BinarySerializer::serializeInt64(qint64 value) { appendLittleEndian<qint64>(out_, value); }

void BinarySerializer::serializeFloat64(double value) {
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    appendLittleEndian<quint64>(out_, bits);
}

void BinarySerializer::serializeUint64(quint64 value) { appendLittleEndian<quint64>(out_, value); }

void BinarySerializer::writeLength(qint64 count) {
    serializeUint64(static_cast<quint64>(std::max<qint64>(0, count)));
}

void BinarySerializer::serializeString(const QString& value) {
    serializeUint8List(value.toUtf8());
}

void BinarySerializer::serializeUint8List(QByteArrayView value) {
    writeLength(value.size());
    out_.append(value.data(), value.size());
}

void BinarySerializer::increaseContainerDepth() {
    if (depth_ == 0) throw CodecError("exceeded maximum container depth");
    --depth_;
}

void BinarySerializer::decreaseContainerDepth() { ++depth_; }

const char* BinaryDeserializer::take(qsizetype count) {
    if (count < 0 || count > remaining()) {
        throw CodecRangeError("RangeError: read of " + std::to_string(count) + " bytes at " +
                              std::to_string(pos_) + " past the end of " +
                              std::to_string(input_.size()) + " bytes");
    }
    const char* p = input_.data() + pos_;
    pos_ += count;
    return p;
}

bool BinaryDeserializer::deserializeBool() {
    const auto byte = static_cast<unsigned char>(*take(1));
    if (byte > 1) {
        throw CodecError("Invalid boolean: expected 0 or 1, but got " + std::to_string(byte));
    }
    return byte == 1;
}

qint32 BinaryDeserializer::deserializeInt32() { return readLittleEndian<qint32>(take(4)); }

qint64 BinaryDeserializer::deserializeInt64() { return readLittleEndian<qint64>(take(8)); }

double BinaryDeserializer::deserializeFloat64() {
    const quint64 bits = readLittleEndian<quint64>(take(8));
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

quint64 BinaryDeserializer::deserializeUint64() { return readLittleEndian<quint64>(take(8)); }

qint64 BinaryDeserializer::readLength() {
    const quint64 raw = deserializeUint64();
    return raw > static_cast<quint64>(INT64_MAX) ? INT64_MAX : static_cast<qint64>(raw);
}

QByteArray BinaryDeserializer::deserializeUint8List() {
    const qint64 length = readLength();
    if (length < 0 || length > kMaxArrayLength) {
        throw CodecError("The length of an array cannot exceed MAXINT");
    }
    const char* p = take(static_cast<qsizetype>(length));
    return QByteArray(p, static_cast<qsizetype>(length));
}

QString BinaryDeserializer::deserializeString() {
    const qint64 length = readLength();
    if (length < 0 || length > kMaxArrayLength) {
        throw CodecError("The length of an array cannot exceed MAXINT");
    }
    const auto n = static_cast<qsizetype>(length);
    const char* p = take(n);
    const QByteArrayView bytes(p, n);
    if (!isValidUtf8(bytes)) throw CodecError("FormatException: Invalid UTF-8 byte");
    return QString::fromUtf8(bytes);
}

void BinaryDeserializer::increaseContainerDepth() {
    if (depth_ == 0) throw CodecError("exceeded maximum container depth");
    --depth_;
}

void BinaryDeserializer::decreaseContainerDepth() { ++depth_; }

bool isValidUtf8(QByteArrayView bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c == 0xE0) {
            extra = 2;
            lo = 0xA0;
        } else if (c == 0xED) {
            extra = 2;
            hi = 0x9F;  // no surrogates
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            extra = 2;
        } else if (c == 0xF0) {
            extra = 3;
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            extra = 3;
        } else if (c == 0xF4) {
            extra = 3;
            hi = 0x8F;
        } else {
            return false;
        }
        if (i + extra >= n) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (int k = 2; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
}

void TraitHelpers::serializeVectorStr(MessageSerializer& s, const QList<QString>& items) {
    s.serializeLength(items.size());
    for (const QString& item : items) s.serializeString(item);
}

void TraitHelpers::serializeVectorI32(MessageSerializer& s, const QList<qint64>& items) {
    s.serializeLength(items.size());
    for (qint64 item : items) s.serializeInt32(item);
}

void TraitHelpers::serializeVectorU8(MessageSerializer& s, const QList<int>& items) {
    for (int item : items) {
        if (item < -256 || item > 255) {
            throw CodecError("The integer literal " + std::to_string(item) +
                             " can't be represented in 8 bits.");
        }
    }
    QByteArray bytes;
    bytes.reserve(items.size());
    for (int item : items) bytes.append(static_cast<char>(item & 0xFF));
    s.serializeUint8List(bytes);
}

void TraitHelpers::serializeMapStrToStr(MessageSerializer& s, const TextMap& map) {
    s.serializeLength(map.size());
    for (const auto& [k, v] : map) {
        s.serializeString(k);
        s.serializeString(v);
    }
}

qsizetype TraitHelpers::deserializeCount(MessageDeserializer& d, qsizetype minItemBytes) {
    const qint64 count = d.deserializeLength();
    if (count < 0 || count > d.remaining() / std::max<qsizetype>(1, minItemBytes)) {
        throw CodecRangeError("RangeError: list of " + std::to_string(count) +
                              " items exceeds the " + std::to_string(d.remaining()) +
                              " bytes left");
    }
    return static_cast<qsizetype>(count);
}

QList<QString> TraitHelpers::deserializeVectorStr(MessageDeserializer& d) {
    const qsizetype count = deserializeCount(d, 8);
    QList<QString> items;
    items.reserve(count);
    for (qsizetype i = 0; i < count; ++i) items.append(d.deserializeString());
    return items;
}

QList<qint64> TraitHelpers::deserializeVectorI32(MessageDeserializer& d) {
    const qsizetype count = deserializeCount(d, 4);
    QList<qint64> items;
    items.reserve(count);
    for (qsizetype i = 0; i < count; ++i) items.append(d.deserializeInt32());
    return items;
}

TextMap TraitHelpers::deserializeMapStrToStr(MessageDeserializer& d) {
    const qsizetype count = deserializeCount(d, 16);
    TextMap map;
    for (qsizetype i = 0; i < count; ++i) {
        QString key = d.deserializeString();
        QString value = d.deserializeString();
        map.insert(key, value);
    }
    return map;
}

}  // namespace velmora::bindings
