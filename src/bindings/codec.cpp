/*
 * Converts strings, byte lists, lists and maps to and from a binary form in which a length or
 * count precedes the content. TraitHelpers builds the containers out of the serializer's and
 * deserializer's primitives, and TextMap holds string pairs in insertion order while comparing
 * without regard to it. A count read from input is checked against the bytes left before space is
 * reserved for it. Failures are thrown, possibly after part of a value has been written or read,
 * so a buffer or reader that threw should not be used further.
 */
#include "bindings/codec.h"

#include <QStringEncoder>

#include <cstring>

namespace velmora::bindings {

namespace {

// Most texts are plain ASCII; checking eight bytes at a time keeps them cheap.
bool isAscii(const char* p, qsizetype n) {
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        // Copying into a word avoids an unaligned read; the mask then tests the top bit of eight
        // bytes at once. With 13 bytes, one word is tested here and five bytes in the loop below.
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; i < n; ++i) {
        if (static_cast<unsigned char>(p[i]) & 0x80)
            return false;
    }
    return true;
}

}  // namespace

// Goes through insert, so a key given twice keeps its first position and its last value.
TextMap::TextMap(std::initializer_list<Entry> entries) {
    for (const auto& [k, v] : entries)
        insert(k, v);
}

// Keeps keys unique by a linear scan. Inserting a=1, b=2, a=3 leaves a=3, b=2: the value changes,
// the position does not.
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

bool TextMap::contains(const QString& key) const {
    // A key whose value is an empty string still counts as present.
    return value(key).has_value();
}

std::optional<QString> TextMap::value(const QString& key) const {
    for (const auto& entry : entries_) {
        if (entry.first == key)
            return entry.second;
    }
    return std::nullopt;
}

bool operator==(const TextMap& a, const TextMap& b) {
    if (a.size() != b.size())
        return false;
    // One direction is enough: keys are unique and the sizes match, so b cannot hold a key that a
    // lacks.
    for (const auto& [k, v] : a.entries_) {
        const auto other = b.value(k);
        if (!other || *other != v)
            return false;
    }
    return true;
}

size_t qHash(const TextMap& map, size_t seed) {
    // Order-free, like the equality.
    size_t h = seed ^ static_cast<size_t>(map.size());
    // Adding the entries gives the same total in any order. The factor 31 makes a pair and its
    // swapped twin usually hash differently.
    for (const auto& [k, v] : map)
        h += ::qHash(k) * 31 + ::qHash(v);
    return h;
}

void BinarySerializer::throwInt32(qint64 value) {
    throw CodecError("The integer literal " + std::to_string(value) +
                     " can't be represented in 32 bits.");
}

void BinaryDeserializer::throwPastEnd(qsizetype count) const {
    throw CodecRangeError("RangeError: read of " + std::to_string(count) + " bytes at " +
                          std::to_string(pos_) + " past the end of " +
                          std::to_string(input_.size()) + " bytes");
}

void BinaryDeserializer::throwInvalidBool(unsigned char byte) {
    throw CodecError("Invalid boolean: expected 0 or 1, but got " + std::to_string(byte));
}

void BinarySerializer::serializeString(const QString& value) {
    // Encoded in place, straight after a length that is filled in afterwards: no temporary.
    const qsizetype lengthAt = out_.size();
    const qsizetype bodyAt = lengthAt + 8;
    // Three bytes per UTF-16 unit is the most UTF-8 can need: a surrogate pair takes four bytes
    // for its two units.
    const qsizetype maxEnd = bodyAt + value.size() * 3;
    // Growing to at least double keeps many small appends from reallocating each time: with
    // capacity 100 and 120 needed, 200 is reserved.
    if (out_.capacity() < maxEnd)
        out_.reserve(std::max(maxEnd, out_.capacity() * 2));
    out_.resize(maxEnd);
    // Taken after the resize, which may move the buffer.
    char* body = out_.data() + bodyAt;
    // Stateless, so a lone surrogate at the end of the text is dealt with in this call and not
    // held back for more input.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const qsizetype written = encoder.appendToBuffer(body, value) - body;
    // Gives back the unused part of the estimate: "é" is one unit, so three bytes were set aside
    // and two are kept.
    out_.resize(bodyAt + written);
    auto u = static_cast<quint64>(written);
    // Lowest byte first: a length of 300 is written as 0x2C, 0x01 and six zero bytes.
    for (int i = 0; i < 8; ++i, u >>= 8)
        out_[lengthAt + i] = static_cast<char>(u & 0xFF);
}

void BinarySerializer::serializeUint8List(QByteArrayView value) {
    writeLength(value.size());
    out_.append(value.data(), value.size());
}

// depth_ counts the levels still allowed, so it falls on entry and rises on exit. Each successful
// call needs a matching decrease, or later siblings run out of depth.
void BinarySerializer::increaseContainerDepth() {
    if (depth_ == 0)
        throw CodecError("exceeded maximum container depth");
    --depth_;
}

void BinarySerializer::decreaseContainerDepth() {
    ++depth_;
}

// Returns a view of the input without copying, so it must not outlive that input.
QByteArrayView BinaryDeserializer::takeArray() {
    const qint64 length = readLength();
    // Tested while still 64 bits wide, before the cast to qsizetype, which is narrower on 32-bit
    // platforms.
    if (length < 0 || length > kMaxArrayLength) {
        throw CodecError("The length of an array cannot exceed MAXINT");
    }
    const auto n = static_cast<qsizetype>(length);
    return QByteArrayView(take(n), n);
}

QByteArray BinaryDeserializer::deserializeUint8List() {
    // Copies the bytes, so the result can outlive the input.
    return takeArray().toByteArray();
}

QString BinaryDeserializer::deserializeString() {
    return deserializeString(nullptr, 0);
}

// When the text equals one of the known strings, that string is returned and shares its buffer,
// which saves an allocation. Null entries in the list are skipped.
QString BinaryDeserializer::deserializeString(const QString* const* known, qsizetype knownCount) {
    const QByteArrayView bytes = takeArray();
    const char* p = bytes.data();
    const qsizetype n = bytes.size();
    if (n == 0)
        return QString();
    const bool ascii = isAscii(p, n);
    // Tested explicitly because fromUtf8 would put replacement characters in place of bad bytes
    // and not fail. ASCII needs no further validation.
    if (!ascii && !isValidUtf8(bytes))
        throw CodecError("FormatException: Invalid UTF-8 byte");
    for (qsizetype i = 0; i < knownCount; ++i) {
        const QString* text = known[i];
        if (!text)
            continue;
        // For ASCII the byte count equals the UTF-16 length, so the size test rejects most
        // candidates cheaply. That does not hold otherwise: "é" is two bytes but one unit.
        if (ascii ? (text->size() == n && *text == QLatin1StringView(p, n))
                  : QAnyStringView::equal(*text, QUtf8StringView(p, n))) {
            return *text;
        }
    }
    return ascii ? QString::fromLatin1(p, n) : QString::fromUtf8(bytes);
}

void BinaryDeserializer::increaseContainerDepth() {
    if (depth_ == 0)
        throw CodecError("exceeded maximum container depth");
    --depth_;
}

void BinaryDeserializer::decreaseContainerDepth() {
    ++depth_;
}

// The lead byte decides how many bytes follow and which range the second may have; that range is
// what rules out overlong forms, surrogates and values above U+10FFFF.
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
        // 0xC0 and 0xC1 are left out, as they could only begin overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c == 0xE0) {
            extra = 2;
            // A smaller second byte would be an overlong form: E0 80 80 would spell U+0000.
            lo = 0xA0;
        } else if (c == 0xED) {
            extra = 2;
            hi = 0x9F;  // no surrogates
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            extra = 2;
        } else if (c == 0xF0) {
            extra = 3;
            // Below 0x90 the sequence would encode a value under U+10000, which has a shorter
            // form.
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            extra = 3;
        } else if (c == 0xF4) {
            extra = 3;
            // F4 8F BF BF is U+10FFFF, the last code point.
            hi = 0x8F;
        } else {
            return false;
        }
        // i + extra is the index of the sequence's last byte. E2 82 alone has n = 2 and extra = 2,
        // so it is rejected as cut short before s is read past its end.
        if (i + extra >= n)
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (int k = 2; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

void TraitHelpers::serializeVectorStr(MessageSerializer& s, const QList<QString>& items) {
    s.serializeLength(items.size());
    for (const QString& item : items)
        s.serializeString(item);
}

void TraitHelpers::serializeVectorI32(MessageSerializer& s, const QList<qint64>& items) {
    s.serializeLength(items.size());
    for (qint64 item : items)
        s.serializeInt32(item);
}

void TraitHelpers::serializeVectorU8(MessageSerializer& s, const QList<int>& items) {
    // The whole list is checked before anything is written, so an out-of-range item leaves the
    // serializer untouched.
    for (int item : items) {
        if (item < -256 || item > 255) {
            throw CodecError("The integer literal " + std::to_string(item) +
                             " can't be represented in 8 bits.");
        }
    }
    QByteArray bytes;
    bytes.reserve(items.size());
    // Keeps the low eight bits, so -1 is stored as 255.
    for (int item : items)
        bytes.append(static_cast<char>(item & 0xFF));
    s.serializeUint8List(bytes);
}

// Entries go out in insertion order, so two maps that compare equal can produce different bytes.
void TraitHelpers::serializeMapStrToStr(MessageSerializer& s, const TextMap& map) {
    s.serializeLength(map.size());
    for (const auto& [k, v] : map) {
        s.serializeString(k);
        s.serializeString(v);
    }
}

// Rejects a count that the rest of the input could not hold, so a corrupt one cannot cause a huge
// reserve. With 20 bytes left and items of at least 8, two are accepted and three throw. Dividing,
// instead of multiplying the count, cannot overflow.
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
    // Even an empty string takes the 8 bytes of its length.
    const qsizetype count = deserializeCount(d, 8);
    QList<QString> items;
    items.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        items.append(d.deserializeString());
    return items;
}

QList<qint64> TraitHelpers::deserializeVectorI32(MessageDeserializer& d) {
    const qsizetype count = deserializeCount(d, 4);
    QList<qint64> items;
    items.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        items.append(d.deserializeInt32());
    return items;
}

TextMap TraitHelpers::deserializeMapStrToStr(MessageDeserializer& d) {
    // Two strings per entry, each with at least its 8-byte length.
    const qsizetype count = deserializeCount(d, 16);
    TextMap map;
    for (qsizetype i = 0; i < count; ++i) {
        // Key and value are read in separate statements because the order in which call arguments
        // are evaluated is not fixed.
        QString key = d.deserializeString();
        QString value = d.deserializeString();
        // A repeated key overwrites the earlier value, so the map can end up smaller than count.
        map.insert(key, value);
    }
    return map;
}

}  // namespace velmora::bindings
