// Numbers in channel arguments: the texts from the client arrive as variants of any numeric type.
#pragma once

#include <QVariant>

#include <optional>

namespace velmora::host {

// The value of a numeric variant, or none for any other type (a text of digits included).
inline std::optional<double> numberOf(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return value.toDouble();
        default:
            return std::nullopt;
    }
}

}  // namespace velmora::host
