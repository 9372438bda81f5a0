#include "poster.h"

#include "bindings/engine_post.h"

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
    // An empty item goes as null, which the receive port reads as absent.
    auto item = [](const QByteArray& data) {
        return data.isEmpty() ? std::nullopt : std::optional<QByteArrayView>(data);
    };
    // One lock around the call keeps posts from several threads in one order.
    std::lock_guard lock(mutex_);
    if (post_)
        bindings::postEngineMessage(post_, portId_, typeName, item(bytes), item(payload));
}

}  // namespace velmora::engine
