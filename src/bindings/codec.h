// The compact binary encoding shared with the transfer engine: little-endian fixed-width
// integers, 8-byte lengths, UTF-8 texts, records as their fields in declaration order.
// Encoding, decoding, equality and hashing are generic over each record's field list.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace velmora::bindings {

// Every failure of the encoding. `what()` carries the exact text of the failure.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A read past the end of the input: a range failure with no text of the encoding's own.
class CodecRangeError : public CodecError {
public:
    using CodecError::CodecError;
};

inline constexpr qint64 kMaxContainerDepth = 2147483647;
inline constexpr qint64 kMaxArrayLength = 4294967296;  // 2^32

// Wire markers. int32 fields are held as qint64 so that a value out of range is caught when the
// message is encoded instead of being silently narrowed.
struct I32 {};
struct ListI32 {};

// A map of text to text that keeps insertion order, as the encoding requires.
class TextMap {
public:
    using Entry = std::pair<QString, QString>;

    TextMap() = default;
    TextMap(std::initializer_list<Entry> entries);

    // Replaces the value of an existing key in place; a new key goes to the end.
    void insert(const QString& key, const QString& value);
    bool remove(const QString& key);
    bool contains(const QString& key) const;
    std::optional<QString> value(const QString& key) const;
    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    const QList<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // Same keys with equal values; order does not matter.
    friend bool operator==(const TextMap& a, const TextMap& b);

private:
    QList<Entry> entries_;
};

size_t qHash(const TextMap& map, size_t seed = 0);

class BinarySerializer {
public:
    // The depth budget is the encoding's own constant; a smaller one serves tests.
    explicit BinarySerializer(qint64 depthBudget = kMaxContainerDepth) : depth_(depthBudget) {}

    void serializeBool(bool value) { out_.append(value ? '\1' : '\0'); }
    void serializeInt32(qint64 value) {
        if (value < INT32_MIN || value > INT32_MAX) [[unlikely]]
            throwInt32(value);
        appendLittleEndian(static_cast<qint32>(value));
    }
    void serializeInt64(qint64 value) { appendLittleEndian(value); }
    void serializeFloat64(double value) { appendLittleEndian(std::bit_cast<quint64>(value)); }
    void serializeUint64(quint64 value) { appendLittleEndian(value); }
    void serializeString(const QString& value);
    void serializeUint8List(QByteArrayView value);
    void increaseContainerDepth();
    void decreaseContainerDepth();
    const QByteArray& bytes() const { return out_; }

protected:
    void writeLength(qint64 count) {
        serializeUint64(static_cast<quint64>(std::max<qint64>(0, count)));
    }

private:
    template <class T>
    void appendLittleEndian(T value) {
        char buf[sizeof(T)];
        qToLittleEndian(value, buf);
        out_.append(buf, sizeof(T));
    }
    [[noreturn]] static void throwInt32(qint64 value);

    QByteArray out_;
    qint64 depth_ = kMaxContainerDepth;
};

class MessageSerializer : public BinarySerializer {
public:
    using BinarySerializer::BinarySerializer;
    void serializeLength(qint64 count) { writeLength(count); }
};

class BinaryDeserializer {
public:
    explicit BinaryDeserializer(QByteArrayView input, qint64 depthBudget = kMaxContainerDepth)
        : input_(input), depth_(depthBudget) {}

    bool deserializeBool() {
        const auto byte = static_cast<unsigned char>(*take(1));
        if (byte > 1) [[unlikely]]
            throwInvalidBool(byte);
        return byte == 1;
    }
    qint32 deserializeInt32() { return qFromLittleEndian<qint32>(take(4)); }
    qint64 deserializeInt64() { return qFromLittleEndian<qint64>(take(8)); }
    double deserializeFloat64() { return std::bit_cast<double>(deserializeUint64()); }
    quint64 deserializeUint64() { return qFromLittleEndian<quint64>(take(8)); }
    QByteArray deserializeUint8List();
    QString deserializeString();
    // As deserializeString, but a text equal to one of `known` (null entries skipped) is that
    // value, shared: the same folder, queue or link read again allocates nothing.
    QString deserializeString(const QString* const* known, qsizetype knownCount);
    void increaseContainerDepth();
    void decreaseContainerDepth();

    qsizetype position() const { return pos_; }
    qsizetype remaining() const { return input_.size() - pos_; }

protected:
    qint64 readLength() {
        const quint64 raw = deserializeUint64();
        return raw > static_cast<quint64>(INT64_MAX) ? INT64_MAX : static_cast<qint64>(raw);
    }

private:
    // The next `count` bytes; a read past the end is a range failure.
    const char* take(qsizetype count) {
        if (count < 0 || count > input_.size() - pos_) [[unlikely]]
            throwPastEnd(count);
        const char* p = input_.data() + pos_;
        pos_ += count;
        return p;
    }
    // A length, checked against the encoding's limit, and that many bytes.
    QByteArrayView takeArray();
    [[noreturn]] void throwPastEnd(qsizetype count) const;
    [[noreturn]] static void throwInvalidBool(unsigned char byte);

    QByteArrayView input_;
    qsizetype pos_ = 0;
    qint64 depth_ = kMaxContainerDepth;
};

class MessageDeserializer : public BinaryDeserializer {
public:
    using BinaryDeserializer::BinaryDeserializer;
    qint64 deserializeLength() { return readLength(); }
};

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(QByteArrayView bytes);

enum class Direction { ClientToEngine, EngineToClient, Record };

// Told by the marks every declared record carries; asking for `fields()` here would make each
// includer work out every record's field list.
template <class T>
concept Record = requires {
    { T::kTypeName } -> std::convertible_to<const char*>;
    { T::kDirection } -> std::convertible_to<Direction>;
};

template <class T>
concept ClientToEngine = Record<T> && T::kDirection == Direction::ClientToEngine;
template <class T>
concept EngineToClient = Record<T> && T::kDirection == Direction::EngineToClient;

// Wire<M>: the in-memory type of a field declared as M, and its writer and reader.
template <class M>
struct Wire;

template <class M>
using StorageOf = typename Wire<M>::Storage;

template <class M, class Owner>
struct FieldDesc {
    using Marker = M;
    StorageOf<M> Owner::*member;
    const char* name;
};

template <class M, class Owner>
constexpr FieldDesc<M, Owner> fieldDesc(StorageOf<M> Owner::*member, const char* name) {
    return {member, name};
}

template <Record R, class F>
constexpr void forEachField(F&& f) {
    std::apply([&](const auto&... desc) { (f(desc), ...); }, R::fields());
}

// The per-type routines the generated readers and writers share.
struct TraitHelpers {
    static void serializeVectorStr(MessageSerializer& s, const QList<QString>& items);
    static void serializeVectorI32(MessageSerializer& s, const QList<qint64>& items);
    // Items outside -256..255 fail; the rest are written as their low 8 bits.
    static void serializeVectorU8(MessageSerializer& s, const QList<int>& items);
    static void serializeMapStrToStr(MessageSerializer& s, const TextMap& map);
    static QList<QString> deserializeVectorStr(MessageDeserializer& d);
    static QList<qint64> deserializeVectorI32(MessageDeserializer& d);
    static TextMap deserializeMapStrToStr(MessageDeserializer& d);

    // Reads a count that must be backed by at least `minItemBytes` per item still to come, so
    // that an untrusted count never drives an allocation.
    static qsizetype deserializeCount(MessageDeserializer& d, qsizetype minItemBytes);

    template <Record R>
    static void serializeVector(MessageSerializer& s, const QList<R>& items);
    template <Record R>
    static QList<R> deserializeVector(MessageDeserializer& d);
    template <Record R>
    static std::optional<R> deserializeOption(MessageDeserializer& d);
};

template <>
struct Wire<bool> {
    using Storage = bool;
    static constexpr qsizetype kMinBytes = 1;
    static void write(MessageSerializer& s, bool v) { s.serializeBool(v); }
    static bool read(MessageDeserializer& d) { return d.deserializeBool(); }
};

template <>
struct Wire<I32> {
    using Storage = qint64;
    static constexpr qsizetype kMinBytes = 4;
    static void write(MessageSerializer& s, qint64 v) { s.serializeInt32(v); }
    static qint64 read(MessageDeserializer& d) { return d.deserializeInt32(); }
};

template <>
struct Wire<qint64> {
    using Storage = qint64;
    static constexpr qsizetype kMinBytes = 8;
    static void write(MessageSerializer& s, qint64 v) { s.serializeInt64(v); }
    static qint64 read(MessageDeserializer& d) { return d.deserializeInt64(); }
};

template <>
struct Wire<double> {
    using Storage = double;
    static constexpr qsizetype kMinBytes = 8;
    static void write(MessageSerializer& s, double v) { s.serializeFloat64(v); }
    static double read(MessageDeserializer& d) { return d.deserializeFloat64(); }
};

template <>
struct Wire<QString> {
    using Storage = QString;
    static constexpr qsizetype kMinBytes = 8;
    static void write(MessageSerializer& s, const QString& v) { s.serializeString(v); }
    static QString read(MessageDeserializer& d) { return d.deserializeString(); }
};

template <>
struct Wire<QByteArray> {
    using Storage = QByteArray;
    static constexpr qsizetype kMinBytes = 8;
    static void write(MessageSerializer& s, const QByteArray& v) { s.serializeUint8List(v); }
    static QByteArray read(MessageDeserializer& d) { return d.deserializeUint8List(); }
};

template <>
struct Wire<TextMap> {
    using Storage = TextMap;
    static constexpr qsizetype kMinBytes = 8;
    static void write(MessageSerializer& s, const TextMap& v) {
        TraitHelpers::serializeMapStrToStr(s, v);
    }
    static TextMap read(MessageDeserializer& d) { return TraitHelpers::deserializeMapStrToStr(d); }
};

template <>
struct Wire<ListI32> {
    using Storage = QList<qint64>;
    static constexpr qsizetype kMinBytes = 8;
    static void write(MessageSerializer& s, const QList<qint64>& v) {
        TraitHelpers::serializeVectorI32(s, v);
    }
    static QList<qint64> read(MessageDeserializer& d) {
        return TraitHelpers::deserializeVectorI32(d);
    }
};

template <>
struct Wire<QList<QString>> {
    using Storage = QList<QString>;
    static constexpr qsizetype kMinBytes = 8;
    static void write(MessageSerializer& s, const QList<QString>& v) {
        TraitHelpers::serializeVectorStr(s, v);
    }
    static QList<QString> read(MessageDeserializer& d) {
        return TraitHelpers::deserializeVectorStr(d);
    }
};

template <Record R>
struct Wire<QList<R>> {
    using Storage = QList<R>;
    static constexpr qsizetype kMinBytes = 8;
    static void write(MessageSerializer& s, const QList<R>& v) {
        TraitHelpers::serializeVector<R>(s, v);
    }
    static QList<R> read(MessageDeserializer& d) { return TraitHelpers::deserializeVector<R>(d); }
};

template <Record R>
struct Wire<std::optional<R>> {
    using Storage = std::optional<R>;
    static constexpr qsizetype kMinBytes = 1;
    static void write(MessageSerializer& s, const std::optional<R>& v) {
        s.serializeBool(v.has_value());
        if (v)
            Wire<R>::write(s, *v);
    }
    static std::optional<R> read(MessageDeserializer& d) {
        return TraitHelpers::deserializeOption<R>(d);
    }
};

// A record (or a message) nested in place: its fields with one unit of depth around them.
template <class R>
struct Wire {
    static_assert(Record<R>, "not a wire type");
    using Storage = R;

    static constexpr qsizetype minBytes() {
        qsizetype total = 0;
        std::apply(
            [&](const auto&... desc) {
                ((total += Wire<typename std::decay_t<decltype(desc)>::Marker>::kMinBytes), ...);
            },
            R::fields());
        return total;
    }
    static constexpr qsizetype kMinBytes = minBytes();

    static void write(MessageSerializer& s, const R& v) {
        s.increaseContainerDepth();
        forEachField<R>([&](const auto& desc) {
            Wire<typename std::decay_t<decltype(desc)>::Marker>::write(s, v.*(desc.member));
        });
        s.decreaseContainerDepth();
    }
    static constexpr qsizetype textFields() {
        qsizetype count = 0;
        std::apply(
            [&](const auto&... desc) {
                ((count += std::is_same_v<typename std::decay_t<decltype(desc)>::Marker, QString>),
                 ...);
            },
            R::fields());
        return count;
    }

    static R read(MessageDeserializer& d) {
        R v{};
        readInto(d, v);
        return v;
    }
    // Fills a default record in place (list items are read straight into the list). A text
    // equal to the same field of `previous` (the list's item before) or to a text read earlier
    // in this record shares that value.
    static void readInto(MessageDeserializer& d, R& v, const R* previous = nullptr) {
        d.increaseContainerDepth();
        // The previous item's field first, then this record's texts so far.
        std::array<const QString*, size_t(textFields()) + 1> known{};
        qsizetype knownCount = 1;
        forEachField<R>([&](const auto& desc) {
            using M = typename std::decay_t<decltype(desc)>::Marker;
            if constexpr (std::is_same_v<M, QString>) {
                known[0] = previous ? &(previous->*(desc.member)) : nullptr;
                QString& text = v.*(desc.member);
                text = d.deserializeString(known.data(), knownCount);
                if (!text.isEmpty())
                    known[size_t(knownCount++)] = &text;
            } else {
                v.*(desc.member) = Wire<M>::read(d);
            }
        });
        d.decreaseContainerDepth();
    }
};

template <Record R>
void TraitHelpers::serializeVector(MessageSerializer& s, const QList<R>& items) {
    s.serializeLength(items.size());
    for (const R& item : items)
        Wire<R>::write(s, item);
}

template <Record R>
QList<R> TraitHelpers::deserializeVector(MessageDeserializer& d) {
    const qsizetype count = deserializeCount(d, std::max<qsizetype>(1, Wire<R>::kMinBytes));
    QList<R> items;
    items.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        R& item = items.emplaceBack();
        Wire<R>::readInto(d, item, i > 0 ? &items[i - 1] : nullptr);
    }
    return items;
}

template <Record R>
std::optional<R> TraitHelpers::deserializeOption(MessageDeserializer& d) {
    if (!d.deserializeBool())
        return std::nullopt;
    return Wire<R>::read(d);
}

// Encodes a message: its fields in order, nothing around them.
template <Record R>
QByteArray toBytes(const R& message) {
    MessageSerializer s;
    Wire<R>::write(s, message);
    return s.bytes();
}

// Decodes a message; every input byte must be used.
template <Record R>
R fromBytes(QByteArrayView bytes) {
    MessageDeserializer d(bytes);
    R message = Wire<R>::read(d);
    if (d.remaining() > 0)
        throw CodecError("Some input bytes were not read");
    return message;
}

namespace detail {
inline size_t hashField(bool v, size_t seed) {
    return ::qHash(v, seed);
}
inline size_t hashField(qint64 v, size_t seed) {
    return ::qHash(v, seed);
}
inline size_t hashField(double v, size_t seed) {
    return ::qHash(v, seed);
}
inline size_t hashField(const QString& v, size_t seed) {
    return ::qHash(v, seed);
}
inline size_t hashField(const QByteArray& v, size_t seed) {
    return ::qHash(v, seed);
}
inline size_t hashField(const TextMap& v, size_t seed) {
    return qHash(v, seed);
}
template <Record R>
size_t hashField(const R& v, size_t seed);
template <class T>
size_t hashField(const QList<T>& v, size_t seed) {
    size_t h = seed ^ static_cast<size_t>(v.size());
    for (const T& item : v)
        h = QtPrivate::QHashCombine()(h, hashField(item, 0));
    return h;
}
template <class T>
size_t hashField(const std::optional<T>& v, size_t seed) {
    return v ? hashField(*v, seed + 1) : seed;
}
template <Record R>
size_t hashField(const R& v, size_t seed) {
    size_t h = ::qHash(QLatin1StringView(R::kTypeName), seed);
    forEachField<R>([&](const auto& desc) {
        h = QtPrivate::QHashCombine()(h, hashField(v.*(desc.member), 0));
    });
    return h;
}
}  // namespace detail

// Equal values hash alike: every field in declaration order, lists and maps by content.
template <Record R>
size_t qHash(const R& value, size_t seed = 0) {
    return detail::hashField(value, seed);
}

}  // namespace velmora::bindings

// Declaring records. Each field is written once, as (wire type, name); the macros make the
// member and its entry in the field list from that one line, so the two can never drift apart.
#define VELM_PARENS ()
#define VELM_EXPAND(...) VELM_EXPAND4(VELM_EXPAND4(VELM_EXPAND4(VELM_EXPAND4(__VA_ARGS__))))
#define VELM_EXPAND4(...) VELM_EXPAND3(VELM_EXPAND3(VELM_EXPAND3(VELM_EXPAND3(__VA_ARGS__))))
#define VELM_EXPAND3(...) VELM_EXPAND2(VELM_EXPAND2(VELM_EXPAND2(VELM_EXPAND2(__VA_ARGS__))))
#define VELM_EXPAND2(...) VELM_EXPAND1(VELM_EXPAND1(VELM_EXPAND1(VELM_EXPAND1(__VA_ARGS__))))
#define VELM_EXPAND1(...) __VA_ARGS__
#define VELM_FOR_EACH(macro, ...) __VA_OPT__(VELM_EXPAND(VELM_FOR_EACH_HELPER(macro, __VA_ARGS__)))
#define VELM_FOR_EACH_HELPER(macro, a1, ...) \
    macro(a1) __VA_OPT__(VELM_FOR_EACH_AGAIN VELM_PARENS(macro, __VA_ARGS__))
#define VELM_FOR_EACH_AGAIN() VELM_FOR_EACH_HELPER

#define VELM_MEMBER_(type, name) ::velmora::bindings::StorageOf<type> name{};
#define VELM_MEMBER(field) VELM_MEMBER_ field
#define VELM_DESC_(type, name) ::velmora::bindings::fieldDesc<type, S>(&S::name, #name),
#define VELM_DESC(field) VELM_DESC_ field

#define VELM_RECORD_BODY(Name, Dir, ...)                              \
    using Self = Name;                                                \
    static constexpr const char* kTypeName = #Name;                   \
    static constexpr ::velmora::bindings::Direction kDirection = Dir; \
    VELM_FOR_EACH(VELM_MEMBER, __VA_ARGS__)                           \
    /* A template, so the field list is worked out only where used */ \
    template <class S = Self>                                         \
    static constexpr auto fields() {                                  \
        return std::tuple{VELM_FOR_EACH(VELM_DESC, __VA_ARGS__)};     \
    }                                                                 \
    bool operator==(const Name&) const = default;                     \
    static QString toString() {                                       \
        return QStringLiteral(#Name);                                 \
    }

#define VELM_CLIENT_MESSAGE(Name, ...)                                                      \
    struct Name {                                                                           \
        VELM_RECORD_BODY(Name, ::velmora::bindings::Direction::ClientToEngine, __VA_ARGS__) \
    };
#define VELM_ENGINE_MESSAGE(Name, ...)                                                      \
    struct Name {                                                                           \
        VELM_RECORD_BODY(Name, ::velmora::bindings::Direction::EngineToClient, __VA_ARGS__) \
    };
#define VELM_RECORD(Name, ...)                                                      \
    struct Name {                                                                   \
        VELM_RECORD_BODY(Name, ::velmora::bindings::Direction::Record, __VA_ARGS__) \
    };
