// Message records in the engine's saved state: each field under its own name, so that records
// with many fields (RSS sources and items) need no hand-written conversion.
#pragma once

#include "bindings/codec.h"
#include "store/state_file.h"

#include <type_traits>

namespace velmora::engine {

template <bindings::Record R>
Json recordToJson(const R& record) {
    Json json = Json::object();
    bindings::forEachField<R>([&](const auto& desc) {
        const auto& value = record.*(desc.member);
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, QString>) {
            json[desc.name] = value.toStdString();
        } else if constexpr (std::is_same_v<V, qint64> || std::is_same_v<V, bool>) {
            json[desc.name] = value;
        } else {
            static_assert(std::is_same_v<V, void>, "field type not kept in state files");
        }
    });
    return json;
}

// Missing or mistyped fields keep their defaults.
template <bindings::Record R>
R recordFromJson(const Json& json) {
    R record{};
    bindings::forEachField<R>([&](const auto& desc) {
        auto& value = record.*(desc.member);
        using V = std::decay_t<decltype(value)>;
        const auto it = json.find(desc.name);
        if (it == json.end())
            return;
        if constexpr (std::is_same_v<V, QString>) {
            if (it->is_string())
                value = QString::fromStdString(it->template get<std::string>());
        } else if constexpr (std::is_same_v<V, qint64>) {
            if (it->is_number_integer())
                value = it->template get<qint64>();
        } else if constexpr (std::is_same_v<V, bool>) {
            if (it->is_boolean())
                value = it->template get<bool>();
        }
    });
    return record;
}

}  // namespace velmora::engine
