#include "poster.h"

#include <cstdio>

namespace velmora::engine {

void Poster::bind(VelmPostFn post, int64_t portId) {
    std::lock_guard lock(mutex_);
    post_ = post;
    portId_ = portId;
}

bool Poster::isBound() const {
    std::lock_guard lock(mutex_);
    return post_ != nullptr;
}

void Poster::log(const QString& text) {
    const QByteArray line = "[engine] " + text.toUtf8();
    if (!isBound()) {
        std::fprintf(stderr, "%s\n", line.constData());
        return;
    }
    postRaw("EngineOut", {}, line);
}

void Poster::postRaw(const char* typeName, const QByteArray& bytes, const QByteArray& payload) {
    auto bytesItem = [](const QByteArray& data) {
        VelmObject item{};
        if (data.isEmpty()) {
            item.type = VELM_OBJECT_NULL;
        } else {
            item.type = VELM_OBJECT_BYTES;
            item.value.as_bytes.length = data.size();
            item.value.as_bytes.values = reinterpret_cast<const uint8_t*>(data.constData());
        }
        return item;
    };
    VelmObject name{};
    name.type = VELM_OBJECT_STRING;
    name.value.as_string = typeName;
    VelmObject message = bytesItem(bytes);
    VelmObject extra = bytesItem(payload);
    VelmObject* items[3] = {&name, &message, &extra};
    VelmObject array{};
    array.type = VELM_OBJECT_ARRAY;
    array.value.as_array.length = 3;
    array.value.as_array.values = items;

    // One lock around the call keeps posts from several threads in one order.
    std::lock_guard lock(mutex_);
    if (post_)
        post_(portId_, &array);
}

}  // namespace velmora::engine
