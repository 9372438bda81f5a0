// Builds the three-item message the client's receive port takes (type name, message bytes,
// payload) and hands it to a post function, as the engine does. Shared by whatever stands in
// for the engine: the engine library, test fakes and benchmarks.
#pragma once

#include "bindings/engine_abi.h"

#include <QByteArrayView>

#include <optional>

namespace velmora::bindings {

// An absent item is posted as null. Returns what the post function returns (1: queued).
inline int8_t postEngineMessage(VelmPostFn post, int64_t portId, const char* typeName,
                                std::optional<QByteArrayView> bytes,
                                std::optional<QByteArrayView> payload = std::nullopt) {
    auto item = [](const std::optional<QByteArrayView>& data) {
        VelmObject object{};
        if (!data) {
            object.type = VELM_OBJECT_NULL;
            return object;
        }
        object.type = VELM_OBJECT_BYTES;
        object.value.as_bytes.length = data->size();
        object.value.as_bytes.values = reinterpret_cast<const uint8_t*>(data->data());
        return object;
    };
    VelmObject name{};
    name.type = VELM_OBJECT_STRING;
    name.value.as_string = typeName;
    VelmObject message = item(bytes);
    VelmObject extra = item(payload);
    VelmObject* items[3] = {&name, &message, &extra};
    VelmObject array{};
    array.type = VELM_OBJECT_ARRAY;
    array.value.as_array.length = 3;
    array.value.as_array.values = items;
    return post(portId, &array);
}

}  // namespace velmora::bindings
