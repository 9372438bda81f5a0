// Member names of the model's enumerations: what JSON stores and what log lines show
// ("TaskStatus.paused"). Each enumeration specialises EnumInfo with its names in declaration
// order.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>

namespace velmora {

template <class E>
struct EnumInfo;

template <class E>
constexpr std::size_t enumCount() {
    return EnumInfo<E>::names.size();
}

template <class E>
QString enumName(E value) {
    return QString::fromLatin1(EnumInfo<E>::names[static_cast<std::size_t>(value)]);
}

// "TypeName.member", the form enumerations take in log lines.
template <class E>
QString enumLogName(E value) {
    return QString::fromLatin1(EnumInfo<E>::typeName) + u'.' + enumName(value);
}

template <class E>
std::optional<E> enumFromName(QStringView name) {
    const auto& names = EnumInfo<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == QLatin1StringView(names[i]))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

template <class E>
E enumFromName(QStringView name, E fallback) {
    return enumFromName<E>(name).value_or(fallback);
}

// Every member in declaration order.
template <class E>
constexpr std::array<E, EnumInfo<E>::names.size()> enumValues() {
    std::array<E, EnumInfo<E>::names.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<E>(i);
    return out;
}

}  // namespace velmora
