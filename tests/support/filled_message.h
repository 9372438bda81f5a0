// Messages and records with every field set to a value that differs from its default. Used by
// the codec tests and as fuzzing seeds.
#pragma once

#include "bindings/messages.h"

namespace velmora::bindings::test {

// Fills every field with a value that differs from its default, varying with `seed`.
template <class M>
struct Filler;

template <class R>
R filled(int& seed);

template <>
struct Filler<bool> {
    static bool make(int&) { return true; }
};
template <>
struct Filler<I32> {
    static qint64 make(int& seed) { return -2147483648LL + ++seed; }
};
template <>
struct Filler<qint64> {
    static qint64 make(int& seed) { return (1LL << 53) + ++seed; }
};
template <>
struct Filler<double> {
    static double make(int& seed) { return -0.25 - ++seed; }
};
template <>
struct Filler<QString> {
    static QString make(int& seed) {
        return QStringLiteral("f%1 \u00e9\u4e2d\U0001F600").arg(++seed);
    }
};
template <>
struct Filler<QByteArray> {
    static QByteArray make(int& seed) {
        return QByteArray("\x00\xff", 2) + QByteArray::number(++seed);
    }
};
template <>
struct Filler<TextMap> {
    static TextMap make(int& seed) {
        return TextMap{{QStringLiteral("z%1").arg(++seed), "1"}, {"a", ""}};
    }
};
template <>
struct Filler<ListI32> {
    static QList<qint64> make(int& seed) { return {2147483647, -++seed}; }
};
template <>
struct Filler<QList<QString>> {
    static QList<QString> make(int& seed) { return {Filler<QString>::make(seed), QString()}; }
};
template <Record R>
struct Filler<QList<R>> {
    static QList<R> make(int& seed) { return {filled<R>(seed), filled<R>(seed)}; }
};
template <Record R>
struct Filler<std::optional<R>> {
    static std::optional<R> make(int& seed) { return filled<R>(seed); }
};
template <class R>
struct Filler {
    static R make(int& seed) { return filled<R>(seed); }
};

template <class R>
R filled(int& seed) {
    R value{};
    forEachField<R>([&](const auto& desc) {
        using Marker = typename std::decay_t<decltype(desc)>::Marker;
        value.*(desc.member) = Filler<Marker>::make(seed);
    });
    return value;
}

}  // namespace velmora::bindings::test
